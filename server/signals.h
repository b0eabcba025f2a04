#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// What the server does about the signals an operator or a service manager sends.
struct SignalActions {
    /// SIGINT, SIGTERM or SIGQUIT: stop cleanly. Called with the signal's name, each time one comes.
    std::function<void(std::string_view name)> stop;
    /// SIGHUP: reopen the journal (after a rotation) and read the accounts file again.
    std::function<void()> reload;
    /// SIGUSR1 or SIGUSR2: nothing to do but say so (ignoredText()).
    std::function<void(std::string_view name)> ignored;
};

/// \brief The server's signals, delivered through the event loop, so that the server acts between
/// two events and never inside one.
///
/// SIGINT, SIGTERM and SIGQUIT stop, SIGHUP reloads; SIGUSR1 and SIGUSR2 are only noted, and
/// SIGPIPE is ignored (a console nobody reads any more must not end the server). None of them
/// ends the process by itself while this object lives, cancelled or not: a second SIGTERM during
/// the stop does not cut it short.
class ServerSignals {
public:
    /// Starts waiting for the signals; create it before the event loop runs.
    ServerSignals(asio::io_context& context, SignalActions actions);

    /// Waits no longer, so that the event loop can end; signals that come later are dropped.
    void cancel();

    /// The console line for a signal that does not stop the server.
    [[nodiscard]] static std::string ignoredText(std::string_view name);

private:
    void wait();

    asio::signal_set m_signals;
    SignalActions m_actions;
    bool m_cancelled = false;
};

} // namespace talvenor::orderserver
