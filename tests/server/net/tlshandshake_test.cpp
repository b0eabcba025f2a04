// Real TLS handshakes over loopback between a server context from the server's files and an
// OpenSSL client that verifies it as the trader's client does: sessions resumed across a reload
// and a renewal, connections that outlive a renewal, and the console's words for peers refused.

#include "server/net/servertls.h"
#include "server/net/tlshandshakefailure.h"
#include "tests/rowname.h"
#include "tests/server/net/tlstestfiles.h"
#include "tests/tablerow.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>

namespace talvenor::orderserver {
namespace {

using tcp = asio::ip::tcp;

struct OpenSslFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Session = std::unique_ptr<SSL_SESSION, OpenSslFree>;
using Certificate = std::unique_ptr<X509, OpenSslFree>;

constexpr const char* serverName = "orders.example.net";
constexpr std::string_view greeting = "hello";

// A client as the trader's is built: it trusts one authority, offers TLS up to \p maxVersion,
// checks that the certificate names the server, and offers the session it kept, if any.
struct Client {
    explicit Client(const std::string& authority, int maxVersion = TLS1_3_VERSION)
    {
        context.load_verify_file(test::testCertificate(authority).string());
        context.set_verify_mode(asio::ssl::verify_peer);
        SSL_CTX_set_max_proto_version(context.native_handle(), maxVersion);
    }

    asio::ssl::context context{asio::ssl::context::tls_client};
};

// A server end and a client end of one loopback connection, before their handshakes.
struct Connection {
    Connection(asio::io_context& io, asio::ssl::context& serverContext, Client& peer, SSL_SESSION* resume)
        : server(io, serverContext), client(io, peer.context)
    {
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        client.next_layer().connect(acceptor.local_endpoint());
        acceptor.accept(server.next_layer());
        SSL_set_tlsext_host_name(client.native_handle(), serverName);
        SSL_set1_host(client.native_handle(), serverName);
        if (resume)
            SSL_set_session(client.native_handle(), resume);
    }

    asio::ssl::stream<tcp::socket> server;
    asio::ssl::stream<tcp::socket> client;
};

// What one connection saw at both ends.
struct Exchange {
    std::error_code serverError;
    std::error_code clientError;
    bool serverResumed = false;
    bool clientResumed = false;
    /// The client's session, to resume with next time.
    Session session;
    /// The certificate the client was shown.
    Certificate certificate;
    /// What the client read after its handshake.
    std::string received;
};

// One connection: both handshakes, the server's greeting and TLS close, the client reading to
// that close, so that it has the session tickets the server sent, and closing in turn.
Exchange exchange(asio::ssl::context& serverContext, Client& peer, const Session& resume = nullptr)
{
    asio::io_context io;
    Connection connection(io, serverContext, peer, resume.get());
    Exchange result;
    connection.server.async_handshake(asio::ssl::stream_base::server, [&](std::error_code error) {
        result.serverError = error;
        if (error)
            return connection.server.next_layer().close();
        result.serverResumed = SSL_session_reused(connection.server.native_handle()) == 1;
        asio::async_write(connection.server, asio::buffer(greeting), [&](std::error_code, std::size_t) {
            connection.server.async_shutdown([&](std::error_code) { connection.server.next_layer().close(); });
        });
    });
    connection.client.async_handshake(asio::ssl::stream_base::client, [&](std::error_code error) {
        result.clientError = error;
        if (error)
            return connection.client.next_layer().close();
        result.clientResumed = SSL_session_reused(connection.client.native_handle()) == 1;
        result.certificate.reset(SSL_get1_peer_certificate(connection.client.native_handle()));
        asio::async_read(connection.client, asio::dynamic_buffer(result.received), [&](std::error_code, std::size_t) {
            // OpenSSL marks a session that ends without the client's close_notify as not to be resumed.
            connection.client.async_shutdown([&](std::error_code) {
                result.session.reset(SSL_get1_session(connection.client.native_handle()));
                connection.client.next_layer().close();
            });
        });
    });
    io.run();
    return result;
}

Certificate certificateIn(const std::string& name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(test::testCertificate(name).c_str(), "r"), &BIO_free);
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The server's files in the test's folder, where a renewal replaces them as an operator would.
class TlsHandshake : public test::TlsFolder {
protected:
    void SetUp() override
    {
        test::TlsFolder::SetUp();
        m_files = TlsFiles{place("server.pem", "cert.pem"), place("server.key", "key.pem")};
        m_tls.emplace(m_files, std::chrono::system_clock::now());
    }

    [[nodiscard]] TlsReload renewWith(const std::string& certificate, const std::string& key)
    {
        (void)place(certificate, "cert.pem");
        (void)place(key, "key.pem");
        return m_tls->reload(std::chrono::system_clock::now());
    }

    TlsFiles m_files;
    std::optional<ServerTls> m_tls;
};

// The TLS version a client offers at most.
class ResumedSession : public TlsHandshake, public testing::WithParamInterface<int> { };

std::string versionName(const testing::TestParamInfo<int>& info)
{
    return info.param == TLS1_2_VERSION ? "tls_1_2" : "tls_1_3";
}

TEST_P(ResumedSession, needsNoFullHandshakeOnTheSameCertificate)
{
    Client client("ca.pem", GetParam());
    const Exchange first = exchange(*m_tls->context(), client);
    ASSERT_FALSE(first.serverError) << first.serverError.message();
    ASSERT_FALSE(first.clientError) << first.clientError.message();
    EXPECT_FALSE(first.serverResumed);
    EXPECT_EQ(first.received, greeting);

    const Exchange second = exchange(*m_tls->context(), client, first.session);

    ASSERT_FALSE(second.serverError) << second.serverError.message();
    EXPECT_TRUE(second.serverResumed);
    EXPECT_TRUE(second.clientResumed);
    EXPECT_EQ(second.received, greeting);
}

TEST_P(ResumedSession, outlivesAReloadOfTheSameFiles)
{
    Client client("ca.pem", GetParam());
    const Exchange first = exchange(*m_tls->context(), client);
    ASSERT_TRUE(m_tls->reload(std::chrono::system_clock::now()).renewed);

    const Exchange second = exchange(*m_tls->context(), client, first.session);

    ASSERT_FALSE(second.serverError) << second.serverError.message();
    EXPECT_TRUE(second.serverResumed);
    EXPECT_TRUE(second.clientResumed);
}

TEST_P(ResumedSession, outlivesARenewalWhileNewClientsAreShownTheNewCertificate)
{
    Client client("ca.pem", GetParam());
    const Exchange first = exchange(*m_tls->context(), client);
    ASSERT_TRUE(renewWith("renewed.pem", "renewed.key").renewed);

    const Exchange resumed = exchange(*m_tls->context(), client, first.session);
    const Exchange fresh = exchange(*m_tls->context(), client);

    ASSERT_FALSE(resumed.serverError) << resumed.serverError.message();
    EXPECT_TRUE(resumed.serverResumed);
    EXPECT_TRUE(resumed.clientResumed);
    ASSERT_FALSE(fresh.clientError) << fresh.clientError.message();
    EXPECT_FALSE(fresh.serverResumed);
    ASSERT_NE(fresh.certificate, nullptr);
    EXPECT_EQ(X509_cmp(fresh.certificate.get(), certificateIn("renewed.pem").get()), 0);
}

TEST_P(ResumedSession, endsWithARestartWhichMakesNewTicketKeys)
{
    Client client("ca.pem", GetParam());
    const Exchange first = exchange(*m_tls->context(), client);
    m_tls.emplace(m_files, std::chrono::system_clock::now());

    const Exchange second = exchange(*m_tls->context(), client, first.session);

    ASSERT_FALSE(second.serverError) << second.serverError.message();
    ASSERT_FALSE(second.clientError) << second.clientError.message();
    EXPECT_FALSE(second.serverResumed);
    EXPECT_FALSE(second.clientResumed);
}

INSTANTIATE_TEST_SUITE_P(TlsHandshake, ResumedSession, testing::Values(TLS1_2_VERSION, TLS1_3_VERSION), versionName);

TEST_F(TlsHandshake, connectionOpenAcrossARenewalGoesOn)
{
    asio::io_context io;
    Client client("ca.pem");
    // As a connection holds it from its accept to its close.
    const std::shared_ptr<asio::ssl::context> held = m_tls->context();
    Connection connection(io, *held, client, nullptr);
    std::error_code serverError;
    std::error_code clientError;
    connection.server.async_handshake(asio::ssl::stream_base::server, [&](std::error_code e) { serverError = e; });
    connection.client.async_handshake(asio::ssl::stream_base::client, [&](std::error_code e) { clientError = e; });
    io.run();
    ASSERT_FALSE(serverError) << serverError.message();
    ASSERT_FALSE(clientError) << clientError.message();

    ASSERT_TRUE(renewWith("renewed.pem", "renewed.key").renewed);
    const std::string report = "35=8\x01"
                               "54=1\x01"
                               "55=XYZ\x01";
    std::string received(report.size(), '\0');
    asio::async_write(
        connection.client, asio::buffer(report), [&](std::error_code e, std::size_t) { clientError = e; });
    asio::async_read(
        connection.server, asio::buffer(received), [&](std::error_code e, std::size_t) { serverError = e; });
    io.restart();
    io.run();

    EXPECT_FALSE(clientError) << clientError.message();
    EXPECT_FALSE(serverError) << serverError.message();
    EXPECT_EQ(received, report);
    EXPECT_NE(m_tls->context(), held);
}

TEST_F(TlsHandshake, chainBehindTheCertificateLetsAClientThatKnowsOnlyTheRootVerifyIt)
{
    const TlsReload renewal = renewWith("chain.pem", "chain.key");
    ASSERT_TRUE(renewal.renewed) << renewal.lines.front();
    Client client("ca.pem");

    const Exchange result = exchange(*m_tls->context(), client);

    EXPECT_FALSE(result.clientError) << result.clientError.message();
    EXPECT_EQ(result.received, greeting);
}

struct RefusingClientRow {
    const char* name;
    /// The certificate and key the server serves, as NAME.pem and NAME.key.
    std::string served;
    std::function<Client()> client;
    /// The console's words for the server's side of it.
    const char* expected;
};

class RefusingClient : public TlsHandshake, public testing::WithParamInterface<RefusingClientRow> { };

TEST_P(RefusingClient, failsBothEndsAndTheServerSaysWhy)
{
    const std::string& served = GetParam().served;
    ASSERT_TRUE(renewWith(served + ".pem", served + ".key").renewed);
    Client client = GetParam().client();

    const Exchange result = exchange(*m_tls->context(), client);

    EXPECT_TRUE(result.clientError);
    EXPECT_EQ(tlsHandshakeFailureText(result.serverError), GetParam().expected);
    EXPECT_TRUE(result.received.empty());
}

Client olderThanTls12()
{
    Client client("ca.pem", TLS1_1_VERSION);
    SSL_CTX_set_min_proto_version(client.context.native_handle(), TLS1_VERSION);
    // Lets OpenSSL offer what its default security level forbids.
    SSL_CTX_set_security_level(client.context.native_handle(), 0);
    return client;
}

const RefusingClientRow refusingClientRows[] = {
    {"trusts_another_authority", "server", [] { return Client("other-ca.pem"); },
        "TLS handshake failed: the peer refused the server's certificate (tlsv1 alert unknown ca)"},
    {"certificate_for_another_host", "wrong-host", [] { return Client("ca.pem"); },
        "TLS handshake failed: the peer refused the server's certificate (sslv3 alert bad certificate)"},
    {"offers_only_tls_1_1", "server", olderThanTls12, "TLS handshake failed: the peer offers only TLS older than 1.2"},
};

INSTANTIATE_TEST_SUITE_P(TlsHandshake, RefusingClient, testing::ValuesIn(refusingClientRows), test::rowName);

using NotTlsRow = test::TableRow<std::string, const char*>;

class PeerThatDoesNotSpeakTls : public TlsHandshake, public testing::WithParamInterface<NotTlsRow> { };

// The peer sends its bytes and waits; the server's handshake must end on what it got.
TEST_P(PeerThatDoesNotSpeakTls, isRefusedOnItsFirstBytes)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    asio::ssl::stream<tcp::socket> server(io, *m_tls->context());
    acceptor.accept(server.next_layer());
    asio::write(peer, asio::buffer(GetParam().input));
    std::error_code serverError;

    server.async_handshake(asio::ssl::stream_base::server, [&](std::error_code error) {
        serverError = error;
        server.next_layer().close();
    });
    std::string answer;
    asio::async_read(peer, asio::dynamic_buffer(answer), [](std::error_code, std::size_t) {});
    io.run();

    EXPECT_EQ(tlsHandshakeFailureText(serverError), GetParam().expected);
}

// The first record of a client hello that says it is 1 MiB long.
std::string hugeClientHello()
{
    std::string record = {0x16, 0x03, 0x01, 0x40, 0x00, 0x01, 0x10, 0x00, 0x00};
    record.resize(5 + 0x4000, '\0');
    return record;
}

const NotTlsRow notTlsRows[] = {
    {"plain_logon_request",
        "35=A\x01"
        "553=trader\x01"
        "554=trader1",
        "TLS handshake failed: the peer does not speak TLS; it sent plain text (a client built without TLS?)"},
    {"plain_trade_report",
        "35=8\x01"
        "54=1\x01"
        "55=XYZ\x01"
        "32=250\x01"
        "31=99.75\x01",
        "TLS handshake failed: the peer does not speak TLS; it sent plain text (a client built without TLS?)"},
    {"http_request", "GET / HTTP/1.1\r\nHost: orders.example.net\r\n\r\n",
        "TLS handshake failed: the peer does not speak TLS; it sent an HTTP request"},
    {"client_hello_of_1_MiB", hugeClientHello(),
        "TLS handshake failed: the peer sent a handshake message larger than TLS allows"},
};

INSTANTIATE_TEST_SUITE_P(TlsHandshake, PeerThatDoesNotSpeakTls, testing::ValuesIn(notTlsRows), test::rowName);

TEST_F(TlsHandshake, peerThatClosesHalfWayThroughItsHelloIsSaidToHaveClosed)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    asio::ssl::stream<tcp::socket> server(io, *m_tls->context());
    acceptor.accept(server.next_layer());
    asio::write(peer, asio::buffer(hugeClientHello().substr(0, 20)));
    peer.shutdown(tcp::socket::shutdown_send);
    std::error_code serverError;

    server.async_handshake(asio::ssl::stream_base::server, [&](std::error_code error) { serverError = error; });
    io.run();

    EXPECT_EQ(tlsHandshakeFailureText(serverError), "TLS handshake failed: the peer closed the connection");
}

} // namespace
} // namespace talvenor::orderserver
