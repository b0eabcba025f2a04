#pragma once

#include "ui/messagedisplay.h"
#include "ui/runninghandlers.h"

#include <QObject>
#include <QString>

#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>

/// \brief Runs one event handler and shows any error it raises, then lets the program go on.
///
/// Every slot goes through this: Qt does not let exceptions pass through its event delivery, so
/// an error that left a slot would end the program instead of being shown. The handler and its box
/// count as running (RunningHandlers) until both are over.
template <std::invocable Handler> void guarded(Handler&& handler) noexcept
{
    const RunningHandlers::Scope running;
    try {
        handler();
    } catch (const std::exception& error) {
        MessageDisplay::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        MessageDisplay::showError(QStringLiteral("Unexpected error"));
    }
}

/// \brief A callable that runs \p receiver's member \p handler through guarded().
///
/// The handler gets the caller's arguments when it takes them, and none otherwise (a click
/// handler ignores the clicked flag).
template <typename Receiver, typename Handler> [[nodiscard]] auto guardedSlot(Receiver* receiver, Handler handler)
{
    return [receiver, handler](auto&&... arguments) {
        guarded([&] {
            if constexpr (std::is_invocable_v<Handler, Receiver*, decltype(arguments)...>)
                std::invoke(handler, receiver, std::forward<decltype(arguments)>(arguments)...);
            else
                std::invoke(handler, receiver);
        });
    };
}

/// Connects \p signal to \p receiver's member \p handler, run through guarded().
template <typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection connectGuarded(const Sender* sender, Signal signal, Receiver* receiver, Handler handler)
{
    return QObject::connect(sender, signal, receiver, guardedSlot(receiver, handler));
}
