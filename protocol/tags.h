#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>

namespace talvenor {

/// The character types a message is held in: the client's 16-bit text, the server's UTF-8 bytes.
template <typename Char>
concept WireChar = std::same_as<Char, char> || std::same_as<Char, char16_t>;

/// Field separator of every message.
inline constexpr char16_t SOH = u'\x01';

/// A literal of the protocol, written once in ASCII and read as 8-bit or 16-bit text. It converts
/// to both string views, so that a tag prefix can be handed to the readers and composers of
/// either character type; joined with "+" it makes longer literals at compile time.
class WireLiteral {
public:
    consteval WireLiteral(const char* ascii)
    {
        while (ascii[m_size] != '\0') {
            // A literal that is too long or not ASCII does not compile.
            if (m_size == capacity || static_cast<unsigned char>(ascii[m_size]) > 0x7F)
                throw "not a short ASCII literal";
            m_narrow[m_size] = ascii[m_size];
            m_wide[m_size] = static_cast<char16_t>(ascii[m_size]);
            ++m_size;
        }
    }

    template <WireChar Char> [[nodiscard]] constexpr std::basic_string_view<Char> view() const
    {
        if constexpr (std::same_as<Char, char>)
            return {m_narrow.data(), m_size};
        else
            return {m_wide.data(), m_size};
    }

    constexpr operator std::string_view() const { return view<char>(); }
    constexpr operator std::u16string_view() const { return view<char16_t>(); }

    [[nodiscard]] constexpr std::size_t size() const { return m_size; }

    friend consteval WireLiteral operator+(const WireLiteral& left, const WireLiteral& right)
    {
        WireLiteral joined = left;
        for (std::size_t i = 0; i < right.m_size; ++i) {
            if (joined.m_size == capacity)
                throw "not a short ASCII literal";
            joined.m_narrow[joined.m_size] = right.m_narrow[i];
            joined.m_wide[joined.m_size] = right.m_wide[i];
            ++joined.m_size;
        }
        return joined;
    }

    friend constexpr bool operator==(const WireLiteral& literal, std::string_view text)
    {
        return literal.view<char>() == text;
    }

    friend constexpr bool operator==(const WireLiteral& literal, std::u16string_view text)
    {
        return literal.view<char16_t>() == text;
    }

private:
    static constexpr std::size_t capacity = 15;

    std::array<char, capacity> m_narrow{};
    std::array<char16_t, capacity> m_wide{};
    std::size_t m_size = 0;
};

/// The separator as a literal, for joining it to others.
inline constexpr WireLiteral separator{"\x01"};

/// Tag prefixes: tag digits followed by "=", the unit by which fields are found.
namespace tag {
inline constexpr WireLiteral msgType{"35="};
/// Logon request.
inline constexpr WireLiteral userId{"553="};
inline constexpr WireLiteral password{"554="};
/// Login reply: the result text ("OK" or the reason for a refusal) and the trader type.
inline constexpr WireLiteral text{"58="};
inline constexpr WireLiteral traderType{"9001="};
/// Trade report.
inline constexpr WireLiteral side{"54="};
inline constexpr WireLiteral symbol{"55="};
inline constexpr WireLiteral volume{"32="};
inline constexpr WireLiteral price{"31="};
inline constexpr WireLiteral username{"9003="};
inline constexpr WireLiteral clientOrderId{"11="};
} // namespace tag

/// Values of tag 35.
namespace messageType {
inline constexpr WireLiteral logonRequest{"A"};
inline constexpr WireLiteral loginReply{"LR"};
inline constexpr WireLiteral tradeReport{"8"};
} // namespace messageType

/// The result text of a Login reply that accepts the login; any other text is a refusal.
inline constexpr WireLiteral loginAccepted{"OK"};

/// Values of tag 54.
inline constexpr WireLiteral buySide{"0"};
inline constexpr WireLiteral sellSide{"1"};

} // namespace talvenor
