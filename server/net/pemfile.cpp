/*
 * Reads a certificate or key file whole into memory and wipes the bytes when they are destroyed.
 * Files that are not regular, are too large or grow while being read are refused. Each refusal is
 * a TlsError that names the file and the reason.
 */
#include "server/net/pemfile.h"

#include "server/net/tlserror.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

// Closes the descriptor on every exit from the constructor, thrown errors included.
class OpenFile {
public:
    explicit OpenFile(int fd) : m_fd(fd) { }
    ~OpenFile() { ::close(m_fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

PemFile::PemFile(std::string path, std::string_view what) : m_path(std::move(path))
{
    const auto failure = [this, what](const std::string& why) {
        return TlsError("cannot read the " + std::string(what) + " file " + m_path + ": " + why);
    };
    // Without blocking, so that a pipe nobody writes to is refused below instead of waited for.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw failure(std::strerror(errno));
    const OpenFile file(fd);
    struct stat status { };
    if (::fstat(file.fd(), &status) != 0)
        throw failure(std::strerror(errno));
    // Directories, devices and pipes are refused here, after the non-blocking open and before any
    // read.
    if (!S_ISREG(status.st_mode))
        throw failure("it is not a regular file");
    if (static_cast<std::size_t>(status.st_size) > maxBytes)
        throw failure("it holds more than 1 MiB, more than any certificate chain or key");

    // One byte more than the file holds shows a file that grows while it is read.
    std::vector<char>& bytes = m_bytes.bytes;
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    // Reads until end of file or until the buffer is full; an interrupted read is retried.
    while (m_length < bytes.size()) {
        const ssize_t count = ::read(file.fd(), bytes.data() + m_length, bytes.size() - m_length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw failure(std::strerror(errno));
        if (count == 0)
            break;
        m_length += static_cast<std::size_t>(count);
    }
    // A 500-byte file gets a 501-byte buffer; reading all 501 bytes means the file grew after
    // fstat.
    if (m_length > static_cast<std::size_t>(status.st_size))
        throw failure("it grew while it was read; try again once it is written");
}

PemFile::WipedBytes::~WipedBytes()
{
    // The spare byte is wiped too, so nothing read is left in freed memory.
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

} // namespace talvenor::orderserver
