#include "ui/lookandfeel.h"

#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QWidget>

QFont formFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void setUpForm(QWidget* form, const QString& caption, int width, int height)
{
    form->setWindowTitle(caption);
    form->setFont(formFont());
    form->setBackgroundRole(QPalette::Button);
    form->setAutoFillBackground(true);
    form->resize(width, height);
    const QScreen* screen = form->screen();
    if (!screen)
        return;
    // The client area is centred on the screen's work area; the frame goes round it. A window
    // larger than the work area (at a high scale factor) starts at its top-left corner instead,
    // title bar included, so that its top and left edges can be reached.
    const QRect available = screen->availableGeometry();
    if (width <= available.width() && height <= available.height())
        form->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form->size(), available));
    else
        form->move(available.topLeft());
}
