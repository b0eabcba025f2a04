#include "ui/separatorline.h"

#include <QPainter>

#include <algorithm>

SeparatorLine::SeparatorLine(QWidget* parent) : QWidget(parent)
{
    setForegroundRole(QPalette::Mid);
}

void SeparatorLine::paintEvent(QPaintEvent*)
{
    // At a fractional scale a line of one logical pixel may fall between device pixels and
    // vanish, as a frame's thin line does; a filled band of at least one device pixel does not.
    QPainter painter(this);
    const qreal height = std::max<qreal>(this->height(), 1.0 / devicePixelRatioF());
    painter.fillRect(QRectF(0, 0, width(), height), palette().color(foregroundRole()));
}
