#pragma once

#include <sys/types.h>

#include <string>

/// \brief An X server of the benchmark's own (Xvfb, 1280 x 1024 x 24) on a free display, started with
/// -noreset so that it keeps its state between clients instead of starting afresh after the last
/// one leaves; stopped when this goes.
class Xvfb {
public:
    /// \throws std::runtime_error when Xvfb cannot be started
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    /// The value for DISPLAY, such as ":1".
    [[nodiscard]] const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
