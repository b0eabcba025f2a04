#pragma once

#include "server/journal/heldreports.h"

#include <chrono>
#include <cstddef>

namespace talvenor::orderserver {

/// \brief Writes the records of \p reports to \p fd, one JSON line each as the journal would have
/// held them: at a stop, to standard error, so that the operator's log keeps what the journal could
/// not, in a form that can be appended to the journal as it stands.
///
/// A reader that does not keep up (a pipe that is not read) is waited for \p patience at most, in
/// all, so that it cannot hold up the stop; one that has gone ends the writing at once.
/// \return how many records were written whole, oldest first
[[nodiscard]] std::size_t writeHeldReports(int fd, const HeldReports& reports, std::chrono::milliseconds patience);

} // namespace talvenor::orderserver
