/*
 * Watches an X display over XCB and reports when a top-level window with a given title is first
 * painted. The constructor connects, checks for the DAMAGE extension and asks to be told of every
 * window created under the root. discardPending drops every event queued so far, so a later wait
 * sees only what follows it. waitForFirstPaint attaches a damage watch to each new top-level
 * window and returns the moment one whose WM_NAME matches reports damage.
 */
#include "firstpaintwatcher.h"

#include <xcb/damage.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

// XCB's replies and events are allocated with malloc, so this owner frees them with std::free.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> owned(T* reply)
{
    return Reply<T>(reply, &std::free);
}

} // namespace

FirstPaintWatcher::FirstPaintWatcher(const std::string& display)
{
    m_connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_connection))
        throw std::runtime_error("cannot reach the X display " + display);
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
    if (!damage || !damage->present)
        throw std::runtime_error("the X display has no DAMAGE extension");
    // The extension's events are numbered from its first_event; its notify is at offset
    // XCB_DAMAGE_NOTIFY.
    m_damageNotify = damage->first_event + XCB_DAMAGE_NOTIFY;
    // The extension serves a client only after it has asked for its version.
    (void)owned(xcb_damage_query_version_reply(m_connection,
        xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));

    // Substructure notify on the root brings a CreateNotify for each window made as its child,
    // that is, each top-level window.
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(m_connection);
}

FirstPaintWatcher::~FirstPaintWatcher()
{
    xcb_disconnect(m_connection);
}

void FirstPaintWatcher::discardPending()
{
    (void)owned(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        std::free(event);
}

std::optional<FirstPaintWatcher::Clock::time_point> FirstPaintWatcher::waitForFirstPaint(
    const std::string& title, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    pollfd ready{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    for (;;) {
        while (const auto event = owned(xcb_poll_for_event(m_connection))) {
            // Taken before the title lookup's round trip, so that the lookup's time is not
            // counted.
            const Clock::time_point arrived = Clock::now();
            // The top bit marks events sent with SendEvent; masking it treats them alike.
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event.get());
                if (created->parent == m_root) {
                    // NON_EMPTY reports once, when the damage region first stops being empty; the
                    // region is never subtracted, so later paints stay silent.
                    xcb_damage_create(m_connection, xcb_generate_id(m_connection), created->window,
                        XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(m_connection);
                }
            } else if (type == m_damageNotify) {
                const auto* damaged = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
                if (titleOf(damaged->drawable) == title)
                    return arrived;
            }
        }
        if (xcb_connection_has_error(m_connection))
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A failing poll, like a timeout, ends the wait with no time.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
    }
}

std::string FirstPaintWatcher::titleOf(xcb_window_t window)
{
    const auto reply = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}
