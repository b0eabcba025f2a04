#pragma once

#include "ui/fieldvalidator.h"

#include <QPoint>
#include <QRect>
#include <QString>

class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The controls the three windows are built from, each named for the tests and the access keys.

/// A push button with its position and size in the window.
[[nodiscard]] QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry);

/// A label in \p font, its top-left corner at \p position, sized to its caption.
[[nodiscard]] QLabel* makeLabel(
    QWidget* parent, const char* name, const QString& caption, QPoint position, const QFont& font);

/// \brief A single-line edit without the 3-D border: one thin line around a plain field, which
/// takes no character below U+0020 and shows \p letters as typed or as capitals.
[[nodiscard]] QLineEdit* makeEdit(
    QWidget* parent, const char* name, const QRect& geometry, FieldValidator::Letters letters);
