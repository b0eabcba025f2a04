#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace talvenor::test {

/// \brief A file system of a few pages (tmpfs) mounted on a folder of its own, that a test can
/// fill for real. Mounting takes root, as the tests run in CI; without it, why() says so and the
/// test skips.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "small_fs.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            m_why = std::string("cannot make a folder: ") + std::strerror(errno);
            return;
        }
        m_folder = pattern;
        const std::string size = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
            m_why = std::string("cannot mount a tmpfs (it takes root): ") + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            (void)::umount2(m_folder.c_str(), MNT_DETACH);
        if (!m_folder.empty())
            (void)::rmdir(m_folder.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    /// Why it is not mounted.
    [[nodiscard]] const std::string& why() const { return m_why; }
    [[nodiscard]] std::string path(const std::string& name) const { return m_folder + '/' + name; }

    /// \brief Takes every free byte with a file of its own, so that the next write that needs room
    /// fails with ENOSPC. \return false when it could not
    [[nodiscard]] bool fill() const
    {
        const int fd = ::open(path(fillerName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const std::string chunk(4096, 'f');
        ssize_t written = 0;
        do
            written = ::write(fd, chunk.data(), chunk.size());
        while (written > 0);
        const bool full = written < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    /// Gives back what fill() took.
    void freeUp() const { (void)::unlink(path(fillerName).c_str()); }

private:
    static constexpr const char* fillerName = "filler";

    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace talvenor::test
