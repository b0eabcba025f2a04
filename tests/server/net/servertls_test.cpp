#include "server/net/servertls.h"

#include "server/console/console.h"
#include "tests/rowname.h"
#include "tests/server/net/tlstestfiles.h"
#include "tests/tablerow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

// The server's files in the test's folder, where a renewal replaces them as an operator would.
class ServerTlsFiles : public test::TlsFolder {
protected:
    void SetUp() override
    {
        test::TlsFolder::SetUp();
        m_files = TlsFiles{place("server.pem", "cert.pem"), place("server.key", "key.pem")};
    }

    void replaceFiles(const std::string& certificate, const std::string& key) const
    {
        (void)place(certificate, "cert.pem");
        (void)place(key, "key.pem");
    }

    TlsFiles m_files;
    std::chrono::system_clock::time_point m_now = std::chrono::system_clock::now();
};

X509* servedCertificate(const std::shared_ptr<asio::ssl::context>& context)
{
    return SSL_CTX_get0_certificate(context->native_handle());
}

TEST_F(ServerTlsFiles, consoleSaysForWhichNamesFromWhichAuthorityUntilWhenFromWhichFile)
{
    const ServerTls tls(m_files, m_now);

    EXPECT_THAT(tls.consoleLines(m_now),
        testing::ElementsAre("tls: certificate for \"orders.example.net\", \"localhost\", \"127.0.0.1\" from "
                             "\"Talvenor Test CA\", valid until "
            + utcTimestamp(tls.certificate().notAfter) + " (" + m_files.certificateFile + ")"));
}

using ExpiryRow = test::TableRow<std::chrono::system_clock::duration, std::vector<std::string>>;

class ExpiringCertificate : public ServerTlsFiles, public testing::WithParamInterface<ExpiryRow> { };

TEST_P(ExpiringCertificate, isWarnedOfOnTheLineAfterTheCertificate)
{
    const ServerTls tls(m_files, m_now);

    std::vector<std::string> lines = tls.consoleLines(tls.certificate().notAfter - GetParam().input);

    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    EXPECT_EQ(lines, GetParam().expected);
}

const ExpiryRow expiryRows[] = {
    {"a_month_left", 31 * 24h, {}},
    {"ten_days_left", 10 * 24h, {"tls: the certificate expires in 10 days; renew it and send the server SIGHUP"}},
    {"a_day_and_an_hour_left", 25h, {"tls: the certificate expires in 1 day; renew it and send the server SIGHUP"}},
    {"hours_left", 5h, {"tls: the certificate expires within a day; renew it and send the server SIGHUP"}},
};

INSTANTIATE_TEST_SUITE_P(ServerTls, ExpiringCertificate, testing::ValuesIn(expiryRows), test::rowName);

TEST_F(ServerTlsFiles, renewalServesNewConnectionsTheNewCertificateWhileOpenOnesKeepTheOld)
{
    ServerTls tls(m_files, m_now);
    // As an open connection holds it.
    std::shared_ptr<asio::ssl::context> held = tls.context();
    const std::weak_ptr<asio::ssl::context> old = held;
    replaceFiles("renewed.pem", "renewed.key");

    const TlsReload reload = tls.reload(m_now);

    EXPECT_TRUE(reload.renewed);
    EXPECT_THAT(reload.lines,
        testing::ElementsAre("tls: renewed; new connections get the certificate for \"orders.example.net\", "
                             "\"localhost\", \"127.0.0.1\" from \"Talvenor Test CA\", valid until "
            + utcTimestamp(tls.certificate().notAfter) + " (" + m_files.certificateFile + ")"));
    ASSERT_NE(tls.context(), held);
    EXPECT_NE(X509_cmp(servedCertificate(tls.context()), servedCertificate(held)), 0);
    held.reset();
    EXPECT_TRUE(old.expired()) << "the old context outlives the last connection that held it";
}

TEST_F(ServerTlsFiles, reloadOfTheSameFilesSaysTheCertificateIsTheOneInUse)
{
    ServerTls tls(m_files, m_now);

    const TlsReload reload = tls.reload(m_now);

    EXPECT_TRUE(reload.renewed);
    EXPECT_THAT(reload.lines,
        testing::ElementsAre("tls: read again; " + m_files.certificateFile
            + " holds the certificate already in use, valid until " + utcTimestamp(tls.certificate().notAfter)));
}

struct FailedReloadRow {
    const char* name;
    /// What the operator did to the files.
    std::function<void(const TlsFiles&)> change;
    /// The reason the line gives, %C and %K standing for the paths of the two files.
    std::string reason;
};

class FailedReload : public ServerTlsFiles, public testing::WithParamInterface<FailedReloadRow> { };

TEST_P(FailedReload, leavesTheContextInUseAndSaysWhy)
{
    ServerTls tls(m_files, m_now);
    const std::shared_ptr<asio::ssl::context> before = tls.context();
    GetParam().change(m_files);

    const TlsReload reload = tls.reload(m_now);

    EXPECT_FALSE(reload.renewed);
    EXPECT_THAT(reload.lines,
        testing::ElementsAre("tls: not renewed, the certificate in use stays: "
            + test::withPaths(GetParam().reason, m_files.certificateFile, m_files.keyFile)));
    EXPECT_EQ(tls.context(), before);
}

const FailedReloadRow failedReloadRows[] = {
    {"new_certificate_before_its_key",
        [](const TlsFiles& files) {
            test::writeFile(files.certificateFile, test::fileText(test::testCertificate("renewed.pem")));
        },
        "the key in %K does not belong to the certificate in %C"},
    {"key_gone", [](const TlsFiles& files) { std::filesystem::remove(files.keyFile); },
        "cannot read the key file %K: No such file or directory"},
    {"expired_certificate",
        [](const TlsFiles& files) {
            test::writeFile(files.certificateFile, test::fileText(test::testCertificate("expired.pem")));
            test::writeFile(files.keyFile, test::fileText(test::testCertificate("expired.key")));
        },
        "the certificate in %C expired on 2020-12-31T00:00:00.000Z; clients refuse it"},
};

INSTANTIATE_TEST_SUITE_P(ServerTls, FailedReload, testing::ValuesIn(failedReloadRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
