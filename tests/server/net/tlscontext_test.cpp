#include "server/net/tlscontext.h"

#include "server/net/pemfile.h"
#include "server/net/sessionticketkeys.h"
#include "server/net/tlserror.h"
#include "tests/rowname.h"
#include "tests/server/net/tlstestfiles.h"
#include "tests/thrownmessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace talvenor::orderserver {
namespace {

using test::fileText;
using test::testCertificate;
using test::writeFile;

// Makes one of a row's two files in the test's folder and returns its path; \p role ("cert" or
// "key") names what it makes there, so that the two files of a row do not meet.
using MakeFile = std::function<std::string(const std::filesystem::path& folder, const std::string& role)>;

MakeFile given(const std::string& name)
{
    return [name](const std::filesystem::path&, const std::string&) { return testCertificate(name).string(); };
}

MakeFile written(std::function<std::string()> text)
{
    return [text](const std::filesystem::path& folder, const std::string& role) {
        writeFile(folder / role, text());
        return (folder / role).string();
    };
}

MakeFile missing()
{
    return [](const std::filesystem::path& folder, const std::string& role) { return (folder / role).string(); };
}

// A pipe that nobody writes to: reading it would wait for ever.
MakeFile pipe()
{
    return [](const std::filesystem::path& folder, const std::string& role) {
        const std::filesystem::path path = folder / role;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path.string();
    };
}

// The certificate and the key in one file, which both options may name.
MakeFile combined()
{
    return [](const std::filesystem::path& folder, const std::string&) {
        writeFile(
            folder / "combined.pem", fileText(testCertificate("server.pem")) + fileText(testCertificate("server.key")));
        return (folder / "combined.pem").string();
    };
}

std::string firstHalf(const std::string& name)
{
    const std::string text = fileText(testCertificate(name));
    return text.substr(0, text.size() / 2);
}

// chain.pem cut off in the middle of its second certificate.
std::string chainCutInItsSecondCertificate()
{
    const std::string text = fileText(testCertificate("chain.pem"));
    const std::size_t second = text.find("-----BEGIN CERTIFICATE-----", 1);
    return text.substr(0, second + (text.size() - second) / 2);
}

// chain.pem with the authority's certificate first and the server's behind it.
std::string chainTheWrongWayRound()
{
    const std::string text = fileText(testCertificate("chain.pem"));
    const std::size_t second = text.find("-----BEGIN CERTIFICATE-----", 1);
    return text.substr(second) + text.substr(0, second);
}

std::string garbage(std::size_t size)
{
    std::mt19937 random(19);
    std::string text(size, '\0');
    for (char& byte : text)
        byte = static_cast<char>(random());
    return text;
}

class TlsContextFiles : public test::TlsFolder {
protected:
    ServerTlsContext load(const TlsFiles& files, std::chrono::system_clock::time_point now) const
    {
        return loadServerTlsContext(files, m_ticketKeys, now);
    }

    SessionTicketKeys m_ticketKeys;
};

struct AcceptedRow {
    const char* name;
    MakeFile certificate;
    MakeFile key;
    const char* issuer;
};

class AcceptedTlsFiles : public TlsContextFiles, public testing::WithParamInterface<AcceptedRow> { };

TEST_P(AcceptedTlsFiles, giveAContextAndSayWhatItServes)
{
    const AcceptedRow& row = GetParam();
    const TlsFiles files{row.certificate(m_folder, "cert"), row.key(m_folder, "key")};
    const auto now = std::chrono::system_clock::now();

    const ServerTlsContext loaded = load(files, now);

    ASSERT_NE(loaded.context, nullptr);
    EXPECT_NE(SSL_CTX_get0_certificate(loaded.context->native_handle()), nullptr);
    EXPECT_THAT(loaded.certificate.names, testing::ElementsAre("orders.example.net", "localhost", "127.0.0.1"));
    EXPECT_EQ(loaded.certificate.issuer, row.issuer);
    EXPECT_GT(loaded.certificate.notAfter, now);
}

const AcceptedRow acceptedRows[] = {
    {"certificate_and_key", given("server.pem"), given("server.key"), "Talvenor Test CA"},
    {"chain_behind_the_certificate", given("chain.pem"), given("chain.key"), "Talvenor Test Issuing CA"},
    {"both_in_one_file", combined(), combined(), "Talvenor Test CA"},
};

INSTANTIATE_TEST_SUITE_P(TlsContext, AcceptedTlsFiles, testing::ValuesIn(acceptedRows), test::rowName);

struct RefusedRow {
    const char* name;
    MakeFile certificate;
    MakeFile key;
    /// What the error says, %C and %K standing for the paths of the two files.
    const char* expected;
    /// Whether OpenSSL's reason follows, in brackets.
    bool reasonFollows = false;
};

class RefusedTlsFiles : public TlsContextFiles, public testing::WithParamInterface<RefusedRow> { };

TEST_P(RefusedTlsFiles, sayWhatIsWrongWithWhichFile)
{
    const RefusedRow& row = GetParam();
    const TlsFiles files{row.certificate(m_folder, "cert"), row.key(m_folder, "key")};
    const std::string expected = test::withPaths(row.expected, files.certificateFile, files.keyFile);

    const std::optional<std::string> message
        = test::thrownMessage<TlsError>([&] { (void)load(files, std::chrono::system_clock::now()); });

    ASSERT_TRUE(message);
    if (row.reasonFollows)
        EXPECT_THAT(*message, testing::AllOf(testing::StartsWith(expected + " ("), testing::EndsWith(")")));
    else
        EXPECT_EQ(*message, expected);
}

const RefusedRow refusedRows[] = {
    {"certificate_missing", missing(), given("server.key"),
        "cannot read the certificate file %C: No such file or directory"},
    {"key_missing", given("server.pem"), missing(), "cannot read the key file %K: No such file or directory"},
    {"certificate_is_a_folder", [](const auto& folder, const auto&) { return folder.string(); }, given("server.key"),
        "cannot read the certificate file %C: it is not a regular file"},
    {"key_is_a_pipe", given("server.pem"), pipe(), "cannot read the key file %K: it is not a regular file"},
    {"certificate_larger_than_1_MiB", written([] { return garbage(PemFile::maxBytes + 1); }), given("server.key"),
        "cannot read the certificate file %C: it holds more than 1 MiB, more than any certificate chain or key"},
    {"certificate_1_MB_of_garbage", written([] { return garbage(1'000'000); }), given("server.key"),
        "the certificate file %C holds no certificate in PEM form (a \"-----BEGIN CERTIFICATE-----\" line)"},
    {"key_1_MB_of_garbage", given("server.pem"), written([] { return garbage(1'000'000); }),
        "the key file %K holds no private key in PEM form (a \"-----BEGIN PRIVATE KEY-----\" line)"},
    {"certificate_empty", written([] { return std::string(); }), given("server.key"),
        "the certificate file %C holds no certificate in PEM form (a \"-----BEGIN CERTIFICATE-----\" line)"},
    {"certificate_cut_off", written([] { return firstHalf("server.pem"); }), given("server.key"),
        "the certificate file %C holds a damaged or cut-off certificate", true},
    {"chain_cut_off_in_its_second_certificate", written(chainCutInItsSecondCertificate), given("chain.key"),
        "the certificate file %C holds a damaged or cut-off certificate (number 2)", true},
    {"key_cut_off", given("server.pem"), written([] { return firstHalf("server.key"); }),
        "the key file %K holds a damaged or cut-off private key", true},
    {"files_the_wrong_way_round", given("server.key"), given("server.pem"),
        "the certificate file %C holds a private key but no certificate; are --tls-cert and --tls-key the wrong way "
        "round?"},
    {"key_file_holds_a_certificate", given("server.pem"), given("ca.pem"),
        "the key file %K holds a certificate but no private key; are --tls-cert and --tls-key the wrong way round?"},
    {"key_of_another_certificate", given("server.pem"), given("renewed.key"),
        "the key in %K does not belong to the certificate in %C"},
    {"authority_in_place_of_the_certificate", given("ca.pem"), given("server.key"),
        "the key in %K does not belong to the certificate in %C"},
    {"chain_the_wrong_way_round", written(chainTheWrongWayRound), given("chain.key"),
        "the key in %K belongs to certificate number 2 in %C; the server's own certificate must come first"},
    {"key_with_a_passphrase", given("server.pem"), given("encrypted.key"),
        "the key in %K is protected by a passphrase, which the server cannot ask for; store it without one "
        "(openssl pkey -in FILE -out NEWFILE) in a file only the server can read"},
    {"certificate_expired", given("expired.pem"), given("expired.key"),
        "the certificate in %C expired on 2020-12-31T00:00:00.000Z; clients refuse it"},
};

INSTANTIATE_TEST_SUITE_P(TlsContext, RefusedTlsFiles, testing::ValuesIn(refusedRows), test::rowName);

TEST_F(TlsContextFiles, certificateNotValidYetIsRefusedWithAHintAtTheClock)
{
    const TlsFiles files{testCertificate("server.pem"), testCertificate("server.key")};
    const auto longAgo = std::chrono::system_clock::from_time_t(946684800); // 2000-01-01

    EXPECT_THAT(test::thrownMessage<TlsError>([&] { (void)load(files, longAgo); }),
        testing::Optional(testing::AllOf(
            testing::StartsWith("the certificate in " + files.certificateFile + " is valid only from 20"),
            testing::EndsWith(" on; clients refuse it until then (is this machine's clock right?)"))));
}

TEST_F(TlsContextFiles, keyTheServerCannotReadIsRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    const TlsFiles files{testCertificate("server.pem"), place("server.key", "key.pem")};
    std::filesystem::permissions(files.keyFile, std::filesystem::perms::none);

    EXPECT_EQ(test::thrownMessage<TlsError>([&] { (void)load(files, std::chrono::system_clock::now()); }),
        "cannot read the key file " + files.keyFile + ": Permission denied");
}

} // namespace
} // namespace talvenor::orderserver
