#pragma once

#include "server/messages/tradereportcheck.h"

#include <functional>
#include <string>

namespace talvenor::orderserver {

class EventLog;

/// A valid Trade report as it was received, to be kept.
struct ReceivedReport {
    /// UTC, ISO 8601 with milliseconds, as utcTimestamp() writes it.
    std::string receivedAt;
    /// The sender's address:port.
    std::string peer;
    ReceivedTrade trade;
    /// The console line that says the report is kept; it goes out once the report is durable.
    std::string consoleLine;
};

/// What a TradeStore asks of the server around it.
struct TradeStoreHooks {
    /// Reports cannot be kept just now: accept no connections, so that traders see it at once.
    std::function<void()> paused;
    /// Reports are kept again: accept connections again.
    std::function<void()> resumed;
    /// As many reports wait as the store can keep in memory, and it has nowhere else for them: stop, for \p why.
    std::function<void(const std::string& why)> full;
};

/// \brief Where valid Trade reports are kept: the journal file (FileTrades) or the trades table
/// of a PostgreSQL database (DatabaseTrades). TradeJournal hands each report over and ends each
/// pass of the event loop here.
///
/// Either way a report's console line goes out only once the report is durable, and a store that
/// cannot keep reports holds them, has the listener paused and tries again by itself.
class TradeStore {
public:
    virtual ~TradeStore() = default;

    /// \brief Joins the store to the server: its console lines go to \p log, and it pauses and
    /// resumes the listener through \p hooks. Before the first report.
    virtual void attach(EventLog& log, TradeStoreHooks hooks) = 0;
    /// Keeps a report, or holds it while it cannot be kept.
    virtual void keep(ReceivedReport report) = 0;
    /// \brief The pass has ended: what it kept is made durable (or its way there begun), and the
    /// console's staged lines go out as soon as what they report is durable.
    virtual void endPass() = 0;
    /// SIGHUP: a file is opened again after a rotation; a database needs nothing.
    virtual void reopen() = 0;
    /// \brief At the stop: keeps what is held as well as it can, then calls \p done, at once or
    /// later from the event loop, with what the server's last line says of the trades ("N trades
    /// journaled in this run", ...). Nothing is tried again after that.
    virtual void finishAtStop(std::function<void(const std::string& summary)> done) = 0;
};

} // namespace talvenor::orderserver
