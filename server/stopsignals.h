#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <functional>
#include <string_view>

namespace talvenor::orderserver {

/// \brief SIGINT and SIGTERM, delivered through the event loop, so that the server stops between
/// two events and never inside one.
class StopSignals {
public:
    explicit StopSignals(asio::io_context& context);

    /// \brief Calls \p received with "SIGINT" or "SIGTERM" when the first of them arrives.
    void wait(std::function<void(std::string_view name)> received);
    /// Waits no longer, so that the event loop can end.
    void cancel();

private:
    asio::signal_set m_signals;
};

} // namespace talvenor::orderserver
