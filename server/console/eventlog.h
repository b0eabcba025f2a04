#pragma once

#include <string_view>

namespace talvenor::orderserver {

/// \brief Where the parts of the server write what happened: one console line per event, with the
/// time and the peer it concerns ("-" for the server itself). The lines of a pass of the event loop
/// go out at its end, once the journal holds what they report (TradeJournal).
class EventLog {
public:
    virtual ~EventLog() = default;

    virtual void event(std::string_view peer, std::string_view text) = 0;
};

} // namespace talvenor::orderserver
