#include "ui/messagedisplay.h"

#include "ui/readabletext.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace MessageDisplay {

namespace {

Presenter& currentPresenter()
{
    static Presenter presenter;
    return presenter;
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
    box->setText(readableText(text));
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
