#pragma once

#include <string_view>

namespace talvenor::orderserver {

/// \brief Looks for a control character in valid UTF-8: C0 (U+0000 to U+001F), DEL and C1
/// (U+0080 to U+009F).
[[nodiscard]] bool holdsControlCharacter(std::string_view utf8);

} // namespace talvenor::orderserver
