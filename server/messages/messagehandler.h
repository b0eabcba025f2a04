#pragma once

#include "server/login/accountsource.h"
#include "server/messages/tradereportcheck.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace talvenor::orderserver {

/// What the server does about one whole message.
struct Outcome {
    /// Bytes to send back to the peer; empty when nothing is answered.
    std::string reply;
    /// A valid Trade report, to be journaled.
    std::optional<ReceivedTrade> trade;
    /// What happened, for the console. It never holds a password.
    std::string logText;
};

/// What a Logon request asks to be checked.
struct LogonFields {
    std::string userId;
    std::string password;
};

/// \brief Turns the bytes of one message into the server's answer, the trade to keep and a log line.
///
/// Bytes that are not valid UTF-8 are logged and ignored; the rest is read as UTF-8 by the
/// protocol's field reader. Since the last field arrives without a SOH, one is put behind it first.
/// Logins are checked elsewhere (an AccountSource, on the password workers).
class MessageHandler {
public:
    /// \brief Reads the user id and password of a whole Logon request, exactly as they arrived:
    /// blanks around them are kept, so that they are compared with the account byte for byte.
    /// \return the fields, or the Outcome of a request that is ignored (nothing is answered)
    [[nodiscard]] static std::variant<LogonFields, Outcome> parseLogon(std::string_view bytes);

    /// \brief The Login reply to a checked login: "OK" and the account's trader type, or a refusal
    /// text (and trader type 0), the same for an unknown user id, a wrong password and an account
    /// that cannot be used.
    [[nodiscard]] static Outcome loginOutcome(std::string_view userId, const LoginCheck& check);

    /// \brief Handles the message that ended with the stream: a Trade report is checked; anything
    /// else is logged with the reason and ignored.
    [[nodiscard]] Outcome finalMessage(std::string_view bytes) const;
};

/// Text of tag 58 when a login is refused; the same for an unknown user id and a wrong password,
/// so that nobody can probe which user ids exist.
inline constexpr std::string_view loginRefusedText = "Unknown user id or wrong password";

/// Text of tag 58 when a login is not checked because too many wait: nothing was wrong with it.
inline constexpr std::string_view serverBusyText = "The server is busy; please try again in a moment";

/// Text of tag 58 when a login cannot be checked, since the accounts cannot be read.
inline constexpr std::string_view serverUnavailableText = "order server unavailable";

} // namespace talvenor::orderserver
