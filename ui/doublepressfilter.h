#pragma once

#include <QObject>

/// \brief Lets one press of a button through for each double-click: a press that comes within
/// the desktop's double-click interval of the last press let through is dropped.
///
/// A trader's double-click on a button that acts at once is one gesture and acts once. Times are
/// the events' own, as the desktop stamps them; presses further apart act each time. Keys and
/// clicks made from code are not touched.
class DoublePressFilter : public QObject {
    Q_OBJECT

public:
    /// Installs itself on \p button, which owns it.
    explicit DoublePressFilter(QObject* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_pressed = false;
    quint64 m_lastPress = 0;
};
