/*
 * Reads a benchmark's command line left to right, calling each flag's reader directly and each
 * valued option's reader with the argument that follows it.
 */
#include "benchoptions.h"

#include <algorithm>
#include <stdexcept>

void readBenchOptions(int argc, char* argv[], const BenchOptionReaders& readers, const std::string& usage)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (const auto flag = readers.flags.find(option); flag != readers.flags.end())
            flag->second();
        else if (const auto valued = readers.withValue.find(option); valued != readers.withValue.end() && i + 1 < argc)
            valued->second(argv[++i]);
        else
            throw std::invalid_argument(usage);
    }
}

std::size_t atLeastOne(const std::string& text)
{
    // A text that is not a number makes std::stoul throw, and "0" becomes 1.
    return std::max<std::size_t>(1, std::stoul(text));
}
