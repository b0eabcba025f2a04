#pragma once

#include <algorithm>
#include <vector>

/// The middle of \p values (the upper one of an even count): what the rounds of a benchmark say.
[[nodiscard]] inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
