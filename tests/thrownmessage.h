#pragma once

#include <optional>
#include <string>

namespace talvenor::test {

/// \brief Runs \p action and returns the text of the \p Error it throws; nothing when it throws
/// none. Any other exception goes on to the test, which fails with it.
template <typename Error, typename Action> std::optional<std::string> thrownMessage(Action&& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace talvenor::test
