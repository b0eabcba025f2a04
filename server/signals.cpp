#include "server/signals.h"

#include <csignal>

namespace talvenor::orderserver {

ServerSignals::ServerSignals(asio::io_context& context, SignalActions actions)
    : m_signals(context), m_actions(std::move(actions))
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const int number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2})
        m_signals.add(number);
    wait();
}

void ServerSignals::wait()
{
    m_signals.async_wait([this](const asio::error_code& error, int number) {
        // A signal whose handler was already on its way when cancel() came is dropped too, and
        // waits no more: a wait begun now would keep the event loop from ending.
        if (error || m_cancelled)
            return;
        switch (number) {
        case SIGINT:
            m_actions.stop("SIGINT");
            break;
        case SIGTERM:
            m_actions.stop("SIGTERM");
            break;
        case SIGQUIT:
            m_actions.stop("SIGQUIT");
            break;
        case SIGHUP:
            m_actions.reload();
            break;
        case SIGUSR1:
            m_actions.ignored("SIGUSR1");
            break;
        default:
            m_actions.ignored("SIGUSR2");
            break;
        }
        wait();
    });
}

void ServerSignals::cancel()
{
    m_cancelled = true;
    asio::error_code ignored;
    m_signals.cancel(ignored);
}

std::string ServerSignals::ignoredText(std::string_view name)
{
    return std::string(name)
        + " ignored; SIGTERM stops the server, SIGHUP reopens the journal and reads the accounts again";
}

} // namespace talvenor::orderserver
