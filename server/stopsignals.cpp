/*
 * Turns the first SIGINT or SIGTERM into one call made from the event loop; wait arms a single
 * wait that is not renewed, and cancel ends it so the loop can finish.
 */
#include "server/stopsignals.h"

#include <csignal>

namespace talvenor::orderserver {

StopSignals::StopSignals(asio::io_context& context) : m_signals(context, SIGINT, SIGTERM) { }

void StopSignals::wait(std::function<void(std::string_view name)> received)
{
    m_signals.async_wait([received = std::move(received)](const asio::error_code& error, int number) {
        // A cancelled wait arrives with an error and calls nothing.
        if (!error)
            received(number == SIGINT ? "SIGINT" : "SIGTERM");
    });
}

void StopSignals::cancel()
{
    asio::error_code ignored;
    m_signals.cancel(ignored);
}

} // namespace talvenor::orderserver
