#pragma once

#include <string>

namespace talvenor::test {

/// Names a table row's test after the row's name field, so failures point at the row.
inline constexpr auto rowName = [](const auto& row) { return std::string(row.param.name); };

} // namespace talvenor::test
