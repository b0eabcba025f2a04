#pragma once

#include <string>
#include <string_view>

namespace talvenor::orderserver {

// Both escapings below write every control character as an escape: C0, DEL, the C1 controls
// (U+0080 to U+009F) and the line and paragraph separators U+2028 and U+2029, so that a text from
// a peer can neither break a line nor drive the terminal that shows it. Bytes that are not UTF-8
// are written as U+FFFD.

/// \brief Appends \p text (UTF-8) as a JSON string: in double quotes, with quotes and backslashes
/// escaped, "\b", "\f", "\n", "\r", "\t" for those controls and "\uXXXX" for the others.
void appendJsonString(std::string& out, std::string_view text);

/// \brief A text (UTF-8) from a peer made safe for one console line: in double quotes, with quotes
/// and backslashes escaped, every control character as "\uXXXX", and cut with "..." after 64
/// characters.
[[nodiscard]] std::string quotedForLog(std::string_view text);

} // namespace talvenor::orderserver
