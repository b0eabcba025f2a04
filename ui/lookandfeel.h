#pragma once

#include <QFont>

class QWidget;

/// Tahoma 8 points, or the desktop's sans-serif face where Tahoma is absent.
[[nodiscard]] QFont formFont();

/// Gives a top-level window the form font, the button-face background and its client size.
void setUpForm(QWidget* form, const QString& caption, int width, int height);
