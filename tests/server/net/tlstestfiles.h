#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace talvenor::test {

/// \brief A file that tests/make-test-certificates.sh made for the TLS tests ("ca.pem",
/// "server.key", ...); ctest runs the script before them.
inline std::filesystem::path testCertificate(const std::string& name)
{
    return std::filesystem::path(TALVENOR_TEST_CERTIFICATES) / name;
}

inline std::string fileText(const std::filesystem::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// \brief \p text with "%C" and "%K" replaced by \p certificateFile and \p keyFile, for the
/// expected texts of tables whose files are made in each test's folder.
inline std::string withPaths(std::string text, const std::string& certificateFile, const std::string& keyFile)
{
    for (const auto& [placeholder, path] : {std::pair{"%C", &certificateFile}, std::pair{"%K", &keyFile}}) {
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
            text.replace(at, 2, *path);
    }
    return text;
}

/// A folder of the test's own for the files it makes or replaces, removed after it.
class TlsFolder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(testCertificate("ca.pem")))
            << "no test certificates in " << TALVENOR_TEST_CERTIFICATES
            << ": run tests/make-test-certificates.sh there first, or the tests through ctest";
        std::string pattern = (std::filesystem::temp_directory_path() / "tls_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }

    void TearDown() override { std::filesystem::remove_all(m_folder); }

    /// Copies the test certificate \p name into the folder as \p as, over what is there.
    [[nodiscard]] std::string place(const std::string& name, const std::string& as) const
    {
        const std::filesystem::path path = m_folder / as;
        writeFile(path, fileText(testCertificate(name)));
        return path.string();
    }

    std::filesystem::path m_folder;
};

} // namespace talvenor::test
