#pragma once

#include <filesystem>
#include <string>

/// \brief A throwaway PostgreSQL for a benchmark's run (the tests' pgserver.sh, on the disk under
/// /tmp), removed however the run ends.
class ThrowawayDatabase {
public:
    /// \throws std::runtime_error when it does not start
    ThrowawayDatabase();
    ~ThrowawayDatabase();
    ThrowawayDatabase(const ThrowawayDatabase&) = delete;
    ThrowawayDatabase& operator=(const ThrowawayDatabase&) = delete;

    /// Its URI, as its superuser, without a password.
    [[nodiscard]] const std::string& uri() const { return m_uri; }

private:
    void run(const char* command) const;

    std::filesystem::path m_folder;
    std::string m_uri;
};

/// \brief The processor time (user and system) that process \p process has used, from /proc; 0
/// once it has gone.
[[nodiscard]] double processorSecondsOf(int process);
