/*
 * Keeps each trade report in the database journal and holds its console line until the commit that
 * covers its number, then prints it. Failures reported by the journal pause the listener while
 * reports wait, and the first commit or refusal that leaves none waiting resumes it. Reports go to
 * the spill file instead when the waiting bound is reached, when the table cannot hold or refuses
 * them, or at the stop. What the spill file cannot take is held in m_notKept for standard error,
 * and finishAtStop() ends with one summary through its callback.
 */
#include "server/journal/databasetrades.h"

#include "server/console/console.h"
#include "server/console/eventlog.h"
#include "server/journal/backoff.h"
#include "server/journal/spillrecord.h"

#include <algorithm>
#include <utility>

namespace talvenor::orderserver {

DatabaseTrades::DatabaseTrades(asio::io_context& context, DatabaseUri uri, std::string server, Console& console,
    std::string spillPath, DatabaseJournalSettings settings, WaitingBound bound)
    : m_settings(settings),
      m_journal(context, std::move(uri), std::move(server),
          DatabaseJournal::Events{[this](const DatabaseCommit& commit) { committed(commit); },
              [this](const std::string& why, std::chrono::milliseconds retryIn) { failed(why, retryIn); },
              [this] { connected(); }, [this](TradeRow row, const std::string& why) { refused(std::move(row), why); }},
          settings),
      m_console(console), m_spill(std::move(spillPath)), m_bound(bound), m_stopPatience(context)
{
}

void DatabaseTrades::attach(EventLog& log, TradeStoreHooks hooks)
{
    m_log = &log;
    m_hooks = std::move(hooks);
}

void DatabaseTrades::keep(ReceivedReport report)
{
    // The report is numbered before the text check, so that a report sent to the spill file
    // carries its key as well.
    TradeRow row = m_journal.number(std::move(report.receivedAt), std::move(report.peer), std::move(report.trade));
    if (!fitsDatabaseText(row)) {
        spillAlone(
            std::move(row), std::move(report.consoleLine), "a report holds U+0000, which the database cannot keep");
        return;
    }
    // The waiting lines count toward the byte bound below, next to the journal's own estimate.
    m_lineBytes += report.consoleLine.size();
    m_lines.emplace_back(row.report, std::move(report.consoleLine));
    (void)m_journal.add(std::move(row));
    // A report added while the database is away is one more that waits, so the listener pauses if
    // it is not paused already.
    if (!m_lastFailure.empty())
        pause();
    // With the default bound of 100000 reports, the report that makes 100000 wait sends all of
    // them, with their lines, to the spill file.
    if (m_journal.waitingReports() >= m_bound.reports || m_journal.waitingBytes() + m_lineBytes >= m_bound.bytes)
        spillWaiting(std::to_string(m_journal.waitingReports())
            + " reports waiting for the database, as many as the server keeps in memory");
}

void DatabaseTrades::endPass()
{
    m_journal.endPass();
    // Trade lines are not staged until their commit: what is staged may go out now.
    m_console.flush();
}

void DatabaseTrades::committed(const DatabaseCommit& commit)
{
    // Rows already found in the table count as stored too: they are there now.
    m_stored += commit.added + commit.alreadyStored;
    // m_lines is in number order, so with lines for 7, 8 and 9 and throughReport 8, the lines of 7
    // and 8 are printed and 9 still waits.
    while (!m_lines.empty() && m_lines.front().first <= commit.throughReport) {
        m_console.line(m_lines.front().second);
        m_lineBytes -= m_lines.front().second.size();
        m_lines.pop_front();
    }
    m_lastFailure.clear();
    resumeWhenNothingWaits();
    m_console.flush();
    if (m_finished && m_journal.waitingReports() == 0)
        finish();
}

void DatabaseTrades::failed(const std::string& why, std::chrono::milliseconds retryIn)
{
    // During the stop there is no waiting for a retry: what waits goes to the spill file at once.
    if (m_finished) {
        spillWaiting("the database failed at the stop: " + why);
        finish();
        return;
    }
    // A repeated reason is logged only once, so retries that fail the same way add no new lines.
    const bool news = why != m_lastFailure;
    m_lastFailure = why;
    m_retryIn = retryIn;
    // pause() writes its own log line, so the plain failure line is written only when no pause
    // happens.
    if (!m_paused && m_journal.waitingReports() > 0)
        pause();
    else if (news)
        m_log->event("-", "database: " + why + "; trying again in " + secondsText(retryIn));
}

void DatabaseTrades::pause()
{
    if (m_paused)
        return;
    m_paused = true;
    if (m_hooks.paused)
        m_hooks.paused();
    m_log->event("-",
        "database: " + m_lastFailure + "; " + std::to_string(m_journal.waitingReports())
            + " reports waiting in memory, new connections refused, trying again in " + secondsText(m_retryIn));
}

void DatabaseTrades::connected()
{
    // With reports still waiting, the resume message logged later announces the reconnection
    // instead.
    if (!m_lastFailure.empty() && m_journal.waitingReports() == 0)
        m_log->event("-", "database: connected again");
    m_lastFailure.clear();
    resumeWhenNothingWaits();
}

void DatabaseTrades::refused(TradeRow row, const std::string& why)
{
    std::string line;
    // The line is found by the report's number; without one, the empty line is skipped when the
    // report is spilled.
    const auto waiting = std::ranges::find(m_lines, row.report, &std::pair<std::int64_t, std::string>::first);
    if (waiting != m_lines.end()) {
        line = std::move(waiting->second);
        m_lineBytes -= line.size();
        m_lines.erase(waiting);
    }
    spillAlone(std::move(row), std::move(line), "the database refuses a report for good: " + why);
    resumeWhenNothingWaits();
    m_console.flush();
    if (m_finished && m_journal.waitingReports() == 0)
        finish();
}

void DatabaseTrades::resumeWhenNothingWaits()
{
    if (!m_paused || m_journal.waitingReports() != 0)
        return;
    m_paused = false;
    m_log->event("-", "database: written again; accepting connections again");
    if (m_hooks.resumed)
        m_hooks.resumed();
}

void DatabaseTrades::spillWaiting(const std::string& reason)
{
    std::vector<TradeRow> rows = m_journal.takeWaiting();
    if (rows.empty())
        return;
    std::vector<std::string> lines;
    lines.reserve(m_lines.size());
    for (auto& [report, line] : m_lines)
        lines.push_back(std::move(line));
    m_lines.clear();
    m_lineBytes = 0;
    (void)spill(rows, std::move(lines), reason);
}

bool DatabaseTrades::spill(const std::vector<TradeRow>& rows, std::vector<std::string> lines, const std::string& reason)
{
    // An engaged result carries why writing failed.
    if (const std::optional<std::string> failure = m_spill.write(rows)) {
        holdForStandardError(rows, lines, reason, *failure);
        // Unlike spillAlone(), any failure here stops the server, since a whole backlog could not
        // be kept.
        if (m_hooks.full && !m_finished)
            m_hooks.full(std::to_string(m_notKept.size()) + " reports neither in the database nor in the spill file "
                + m_spill.path());
        return false;
    }
    spilled(rows.size(), lines, reason);
    return true;
}

void DatabaseTrades::spillAlone(TradeRow row, std::string line, const std::string& reason)
{
    std::vector<TradeRow> rows{std::move(row)};
    std::vector<std::string> lines{std::move(line)};
    if (const std::optional<std::string> failure = m_spill.write(rows)) {
        // One hostile report must not stop the server; many may, as the bound on what is held says.
        holdForStandardError(rows, lines, reason, *failure + "; the report is kept for standard error at the stop");
        if (m_notKept.full() && m_hooks.full && !m_finished)
            m_hooks.full(std::to_string(m_notKept.size()) + " reports neither in the database nor in the spill file "
                + m_spill.path());
        return;
    }
    spilled(1, lines, reason);
}

void DatabaseTrades::holdForStandardError(const std::vector<TradeRow>& rows, std::vector<std::string>& lines,
    const std::string& reason, const std::string& failure)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        m_notKept.hold({spillRecord(rows[i]), i < lines.size() ? std::move(lines[i]) : std::string()});
    m_log->event("-", "database: " + reason + "; " + failure);
}

void DatabaseTrades::spilled(std::size_t count, const std::vector<std::string>& lines, const std::string& reason)
{
    // Durable in the spill file: the reports are kept, and their lines may say so.
    for (const std::string& line : lines) {
        if (!line.empty())
            m_console.line(line);
    }
    m_spilled += count;
    m_log->event("-",
        "database: " + reason + "; " + std::to_string(count) + " reports written to the spill file " + m_spill.path()
            + " (talvenor-order-server --load-spill " + m_spill.path() + " puts them into the database)");
}

void DatabaseTrades::finishAtStop(std::function<void(const std::string& summary)> done)
{
    m_finished = std::move(done);
    m_journal.endPass();
    // Three cases: nothing waits, the database is away (spill now), or the commit gets the
    // patience to arrive.
    if (m_journal.waitingReports() == 0) {
        finish();
    } else if (m_paused || !m_lastFailure.empty()) {
        spillWaiting("the server stops while the database is away");
        finish();
    } else {
        m_stopPatience.expires_after(m_settings.patience);
        m_stopPatience.async_wait([this](const asio::error_code& error) {
            // A cancelled wait, or a stop already finished by a commit or failure, leaves nothing
            // to do.
            if (error || !m_finished)
                return;
            spillWaiting("no commit within " + secondsText(m_settings.patience) + " of the stop");
            finish();
        });
    }
}

void DatabaseTrades::finish()
{
    if (!m_finished)
        return;
    m_stopPatience.cancel();
    m_journal.close();
    std::string summary = std::to_string(m_stored) + " trades stored in the database in this run";
    if (m_spilled > 0)
        summary += "; " + std::to_string(m_spilled) + " written to the spill file " + m_spill.path();
    if (!m_notKept.empty())
        summary += "; " + std::to_string(m_notKept.size()) + " reports not kept, written to standard error";
    // m_finished is cleared before the call, so the callback runs once and later calls to finish()
    // return early.
    std::exchange(m_finished, nullptr)(summary);
}

} // namespace talvenor::orderserver
