#include "ui/userinputdiscarder.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

UserInputDiscarder::UserInputDiscarder()
{
    QCoreApplication::instance()->installEventFilter(this);
}

UserInputDiscarder::~UserInputDiscarder()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool UserInputDiscarder::eventFilter(QObject*, QEvent* event)
{
    // An accepted override tells Qt that the focus widget takes the key itself, so no shortcut
    // fires; the key press that follows is then dropped like any other.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return isUserInput(event->type());
}
