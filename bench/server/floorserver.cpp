// The floor for the order server's throughput benchmark: the least any server must do for a Trade
// report sent as the client sends it, on the same kind of Asio event loop: accept the connection,
// read to the end of the stream, close. No parsing, no journal, no limits, no timers.
//
//   order_server_floor --listen 127.0.0.1:PORT
//
// Like the order server it first prints "listening on 127.0.0.1:PORT", then one line per
// connection that sent something, written once per pass of the event loop, so that the benchmark
// paces its senders the same way for both. SIGTERM or SIGINT ends it.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Lines for the connections finished in this pass, written at its end.
class FinishedLines {
public:
    explicit FinishedLines(asio::io_context& context) : m_context(context) { }

    void add()
    {
        m_lines += "finished\n";
        if (m_lines.size() == 9)
            asio::post(m_context, [this] { write(); });
    }

private:
    void write()
    {
        std::string_view rest = m_lines;
        while (!rest.empty()) {
            const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (written <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        m_lines.clear();
    }

    asio::io_context& m_context;
    std::string m_lines;
};

asio::awaitable<void> readToTheEnd(asio::ip::tcp::socket socket, FinishedLines& finished)
{
    char data[4096];
    std::size_t received = 0;
    for (;;) {
        auto [error, count] = co_await socket.async_read_some(asio::buffer(data), asTuple);
        received += count;
        if (error)
            break;
    }
    if (received > 0)
        finished.add();
}

asio::awaitable<void> listen(asio::ip::tcp::acceptor& acceptor, FinishedLines& finished)
{
    while (acceptor.is_open()) {
        auto [error, socket] = co_await acceptor.async_accept(asTuple);
        if (!error)
            asio::co_spawn(acceptor.get_executor(), readToTheEnd(std::move(socket), finished), asio::detached);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 || std::string_view(argv[1]) != "--listen") {
        std::fputs("usage: order_server_floor --listen HOST:PORT\n", stderr);
        return EXIT_FAILURE;
    }
    const std::string_view where = argv[2];
    const std::size_t colon = where.rfind(':');
    try {
        asio::io_context context(1);
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(std::string(where.substr(0, colon))),
            static_cast<asio::ip::port_type>(std::stoul(std::string(where.substr(colon + 1)))));
        asio::ip::tcp::acceptor acceptor(context, endpoint);
        acceptor.listen(4096);
        std::printf("order_server_floor listening on %s:%u\n", acceptor.local_endpoint().address().to_string().c_str(),
            acceptor.local_endpoint().port());
        std::fflush(stdout);

        FinishedLines finished(context);
        asio::signal_set stop(context, SIGINT, SIGTERM);
        stop.async_wait([&context](const asio::error_code&, int) { context.stop(); });
        asio::co_spawn(context, listen(acceptor, finished), asio::detached);
        context.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "order_server_floor: %s\n", error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
