#include "ui/doublepressfilter.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

DoublePressFilter::DoublePressFilter(QObject* button) : QObject(button)
{
    button->installEventFilter(this);
}

bool DoublePressFilter::eventFilter(QObject*, QEvent* event)
{
    // The second press of a double-click reaches a widget as a double-click event.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* press = static_cast<const QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton)
        return false;

    const quint64 at = press->timestamp();
    const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // A clock that went back (another input device) starts a new gesture.
    if (m_pressed && at >= m_lastPress && at - m_lastPress < interval)
        return true;
    m_pressed = true;
    m_lastPress = at;
    return false;
}
