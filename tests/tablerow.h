#pragma once

namespace talvenor::test {

/// \brief One row of a test table: the name its test is called by (see rowName), what goes in and
/// what should come out.
template <typename Input, typename Expected> struct TableRow {
    const char* name;
    Input input;
    Expected expected;
};

} // namespace talvenor::test
