#pragma once

#include <string_view>

namespace talvenor::orderserver {

/// \brief Writes all of \p bytes to \p fd, going on after short writes and interrupted calls.
/// \return false when the descriptor took no more (errno says why)
bool writeAll(int fd, std::string_view bytes);

} // namespace talvenor::orderserver
