#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>

/// \brief Watches an X display for the first time a top-level window with a given title is drawn
/// on, as any client sees it: through the X server's DAMAGE extension.
///
/// Every top-level window is watched from its creation, before its client can draw on it.
class FirstPaintWatcher {
public:
    using Clock = std::chrono::steady_clock;

    /// \throws std::runtime_error when the display cannot be reached or has no DAMAGE extension
    explicit FirstPaintWatcher(const std::string& display);
    ~FirstPaintWatcher();
    FirstPaintWatcher(const FirstPaintWatcher&) = delete;
    FirstPaintWatcher& operator=(const FirstPaintWatcher&) = delete;

    /// \return when a window titled \p title was first drawn on, or nothing after \p timeout
    [[nodiscard]] std::optional<Clock::time_point> waitForFirstPaint(
        const std::string& title, std::chrono::milliseconds timeout);

    /// Drops what is left of earlier clients' events.
    void discardPending();

private:
    [[nodiscard]] std::string titleOf(xcb_window_t window);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::uint8_t m_damageNotify = 0;
};
