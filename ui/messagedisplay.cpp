#include "ui/messagedisplay.h"

#include "ui/readabletext.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace MessageDisplay {

namespace {

Presenter& currentPresenter()
{
    static Presenter presenter;
    return presenter;
}

// As much of a text as the box can show and still fit the screen. A box wraps its text at about
// half the screen's width, 500 pixels at most. Of the lines that fit the screen's height besides
// the box's title, margins and button, half may be taken by line breaks, the other half by the
// wrapping of characters as wide as a "W"; no run of characters is wider than a line.
ReadableLimits fittingLimits(const QMessageBox& box)
{
    const QRect available = box.screen()->availableGeometry();
    const QFontMetrics metrics(box.font());
    const int reservedLines = 10;
    const int fittingLines = std::max(2, available.height() / metrics.lineSpacing() - reservedLines);
    const int lineLength
        = std::max(10, std::min(available.width() / 2, 500) / std::max(1, metrics.horizontalAdvance(u'W')));
    const ReadableLimits most;
    const int half = fittingLines / 2;
    return {.characters = std::min(most.characters, qsizetype(half) * lineLength),
        .lines = std::min(most.lines, half),
        .unbrokenRun = std::min(most.unbrokenRun, lineLength)};
}

void showModalBox(Kind kind, const QString& text)
{
    makeBox(kind, text, QApplication::activeWindow())->exec();
}

void present(Kind kind, const QString& text)
{
    const Presenter& presenter = currentPresenter();
    if (presenter)
        presenter(kind, text);
    else
        showModalBox(kind, text);
}

} // namespace

std::unique_ptr<QMessageBox> makeBox(Kind kind, const QString& text, QWidget* parent)
{
    const QMessageBox::Icon icon = kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    auto box = std::make_unique<QMessageBox>(
        icon, QApplication::applicationDisplayName(), QString(), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(readableText(text, fittingLimits(*box)));
    return box;
}

void showError(const QString& text)
{
    present(Kind::Error, text);
}

void showMessage(const QString& text)
{
    present(Kind::Information, text);
}

Presenter setPresenter(Presenter presenter)
{
    return std::exchange(currentPresenter(), std::move(presenter));
}

} // namespace MessageDisplay
