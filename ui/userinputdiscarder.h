#pragma once

#include <QObject>

/// \brief Drops everything the user does to the program's windows for as long as it lives.
///
/// Key presses and releases, mouse buttons and moves, the wheel, touch, tablet pens, dropped
/// data and text from an input method are all dropped, not kept for later: the program is busy
/// and takes no input. Shortcuts (Esc, access keys) do not fire either. Paints, timers, the
/// network and the window manager's requests go on.
class UserInputDiscarder : public QObject {
    Q_OBJECT

public:
    /// Starts dropping input; the application must exist.
    UserInputDiscarder();
    ~UserInputDiscarder() override;
    UserInputDiscarder(const UserInputDiscarder&) = delete;
    UserInputDiscarder& operator=(const UserInputDiscarder&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
