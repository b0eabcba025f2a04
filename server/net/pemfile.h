#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvenor::orderserver {

/// \brief A certificate or key file read whole into memory, which is wiped when it goes, as the
/// memory that held a private key must be.
class PemFile {
public:
    /// Larger than any certificate chain or key, and than what systemd hands over as a credential.
    static constexpr std::size_t maxBytes = 1024 * 1024;

    /// \param what "certificate" or "key", for the error texts
    /// \throws TlsError naming the file when it cannot be opened or read, is no regular file (a
    ///         device or a pipe could hold the server up without end) or holds more than maxBytes
    PemFile(std::string path, std::string_view what);

    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string_view text() const { return {m_bytes.bytes.data(), m_length}; }

private:
    // Wiped by its own destructor, so that a file refused half-way through reading is wiped too.
    struct WipedBytes {
        WipedBytes() = default;
        ~WipedBytes();
        WipedBytes(const WipedBytes&) = delete;
        WipedBytes& operator=(const WipedBytes&) = delete;

        std::vector<char> bytes;
    };

    std::string m_path;
    WipedBytes m_bytes;
    std::size_t m_length = 0;
};

} // namespace talvenor::orderserver
