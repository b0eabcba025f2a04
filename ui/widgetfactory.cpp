#include "ui/widgetfactory.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, QPoint position, const QFont& font)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->move(position);
    label->adjustSize();
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QRect& geometry, FieldValidator::Letters letters)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(geometry);
    edit->setValidator(new FieldValidator(letters, edit));
    edit->setFrame(false);
    // An edit that hides its text shows a "*" for each character. The edit reads that character
    // only when its style changes, so it belongs in this one style sheet.
    edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(dark); background: palette(base); "
                                       "lineedit-password-character: 42; }"));
    return edit;
}
