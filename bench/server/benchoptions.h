#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

/// \brief A benchmark's command line: options that take a value ("--rounds 3") and flags
/// ("--fsync"), each read by a function of its own.
struct BenchOptionReaders {
    std::map<std::string, std::function<void(const std::string&)>> withValue;
    std::map<std::string, std::function<void()>> flags;
};

/// \brief Hands each option of \p argv to its reader in \p readers.
/// \throws std::invalid_argument holding \p usage for an unknown option or one without its value
void readBenchOptions(int argc, char* argv[], const BenchOptionReaders& readers, const std::string& usage);

/// \brief A count given on the command line, raised to 1 where none would make no sense.
/// \throws std::invalid_argument or std::out_of_range when \p text is not a count
[[nodiscard]] std::size_t atLeastOne(const std::string& text);
