#include "ui/addtrade.h"

#include "protocol/clientorderid.h"
#include "protocol/messages.h"
#include "protocol/username.h"
#include "protocol/wirenumbers.h"
#include "ui/doublepressfilter.h"
#include "ui/guarded.h"
#include "ui/keypressfilter.h"
#include "ui/localenumbers.h"
#include "ui/lookandfeel.h"
#include "ui/mainwindow.h"
#include "ui/separatorline.h"
#include "ui/serverlink.h"
#include "ui/tradecheck.h"
#include "ui/widgetfactory.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>

#include <cstdint>
#include <string>

TfrmAddTrade* frmAddTrade = nullptr;

namespace {

QFont boldFont()
{
    QFont font = formFont();
    font.setBold(true);
    return font;
}

void makeBlackText(QWidget* widget, QPalette::ColorRole role)
{
    QPalette palette = widget->palette();
    palette.setColor(role, Qt::black);
    widget->setPalette(palette);
}

QLineEdit* makeTradeField(QWidget* parent, const char* name, int top)
{
    QLineEdit* edit = makeEdit(parent, name, {78, top, 106, 19}, FieldValidator::Letters::Capitals);
    edit->setFont(boldFont());
    makeBlackText(edit, QPalette::Text);
    return edit;
}

// Zero as the user writes it: "0.00", or "0,00" where the decimal separator is a comma, so that
// the window opens with a price that reads back under the user's locale.
QString localZero()
{
    return LocaleNumbers::formatValue(0.0);
}

} // namespace

TfrmAddTrade::TfrmAddTrade(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("frmAddTrade"));
    setUpForm(this, QStringLiteral("Add Trade"), 202, 208);

    lblSymbol = makeLabel(this, "lblSymbol", QStringLiteral("S&tock"), {17, 47}, boldFont());
    lblQuantity = makeLabel(this, "lblQuantity", QStringLiteral("&Volume"), {17, 77}, boldFont());
    lblPrice = makeLabel(this, "lblPrice", QStringLiteral("&Price"), {17, 103}, boldFont());
    DownLine = new SeparatorLine(this);
    DownLine->setObjectName(QStringLiteral("DownLine"));
    DownLine->setGeometry(9, 157, 181, 1);
    lblSide = makeLabel(this, "lblSide", QStringLiteral("&Side"), {17, 20}, boldFont());
    ValLabel = makeLabel(this, "ValLabel", localZero(), {78, 131}, formFont());
    makeBlackText(ValLabel, QPalette::WindowText);
    lblValue = makeLabel(this, "lblValue", QStringLiteral("Value"), {16, 131}, boldFont());
    // A screen reader names the figure after the label beside it and gives the figure as its
    // description, which follows every change.
    ValLabel->setAccessibleName(lblValue->text());
    ValLabel->setAccessibleDescription(ValLabel->text());

    btnClose = makeButton(this, "btnClose", QStringLiteral("&Close"), {17, 165, 80, 23});
    btnSend = makeButton(this, "btnSend", QStringLiteral("Send"), {104, 165, 80, 23});

    edtSymbol = makeTradeField(this, "edtSymbol", 45);

    cmbSide = new QComboBox(this);
    cmbSide->setObjectName(QStringLiteral("cmbSide"));
    cmbSide->setGeometry(78, 17, 106, 21);
    cmbSide->setFont(boldFont());
    cmbSide->addItems({QStringLiteral("BUY"), QStringLiteral("SELL")});
    cmbSide->setCurrentIndex(0);
    cmbSide->setPlaceholderText(QStringLiteral("Side"));

    edtQuantity = makeTradeField(this, "edtQuantity", 74);
    edtPrice = makeTradeField(this, "edtPrice", 101);
    edtPrice->setText(localZero());
    edtPrice->setPlaceholderText(localZero());

    lblSymbol->setBuddy(edtSymbol);
    lblQuantity->setBuddy(edtQuantity);
    lblPrice->setBuddy(edtPrice);
    lblSide->setBuddy(cmbSide);

    setTabOrder(btnClose, btnSend);
    setTabOrder(btnSend, edtSymbol);
    setTabOrder(edtSymbol, cmbSide);
    setTabOrder(cmbSide, edtQuantity);
    setTabOrder(edtQuantity, edtPrice);

    // Esc presses Close, as a dialog's cancel button would.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, btnClose, &QPushButton::click);

    // A double-click on Send is one gesture and sends one trade.
    new DoublePressFilter(btnSend);

    connectGuarded(btnClose, &QPushButton::clicked, this, &TfrmAddTrade::btnCloseClick);
    connectGuarded(btnSend, &QPushButton::clicked, this, &TfrmAddTrade::btnSendClick);
    connectGuarded(edtQuantity, &QLineEdit::textChanged, this, &TfrmAddTrade::edtQuantityChange);
    connectGuarded(edtPrice, &QLineEdit::textChanged, this, &TfrmAddTrade::edtPriceChange);
    new KeyPressFilter(edtQuantity, guardedSlot(this, &TfrmAddTrade::edtQuantityKeyPress));
    new KeyPressFilter(edtPrice, guardedSlot(this, &TfrmAddTrade::edtPriceKeyPress));
}

void TfrmAddTrade::btnCloseClick()
{
    close();
}

void TfrmAddTrade::edtQuantityKeyPress(QChar& Key)
{
    // Backspace and the other editing keys never come here.
    if (!(Key >= u'0' && Key <= u'9'))
        Key = QChar();
}

void TfrmAddTrade::edtPriceKeyPress(QChar& Key)
{
    // The user's own decimal separator, so that decimals typed here read back under the user's
    // locale (where "." groups thousands it would never convert).
    if (!(Key >= u'0' && Key <= u'9') && QString(Key) != LocaleNumbers::decimalSeparator())
        Key = QChar();
}

void TfrmAddTrade::edtQuantityChange()
{
    ComputeViaFormula();
}

void TfrmAddTrade::edtPriceChange()
{
    ComputeViaFormula();
}

void TfrmAddTrade::ComputeViaFormula()
{
    const double dblQuantity = LocaleNumbers::readFloat(edtQuantity->text());
    const double dblPrice = LocaleNumbers::readFloat(edtPrice->text());
    const double dblValue = dblPrice * dblQuantity;
    ValLabel->setText(LocaleNumbers::formatValue(dblValue));
    ValLabel->setAccessibleDescription(ValLabel->text());
    ValLabel->adjustSize();
}

void TfrmAddTrade::btnSendClick()
{
    const talvenor::Side side = cmbSide->currentIndex() == 1 ? talvenor::Side::Sell : talvenor::Side::Buy;
    const std::u16string stock = edtSymbol->text().toStdU16String();
    const std::int64_t volume = talvenor::readInteger<std::int64_t>(edtQuantity->text().toStdU16String());
    const double price = LocaleNumbers::readFloat(edtPrice->text());
    // Nothing answers a Trade report, so one the server refuses would be lost without a word: such
    // a trade opens no link and takes no identifier.
    checkTrade(stock, volume, price, talvenor::username);

    ServerLink& link = frmMain->clientPort();
    link.setConnected(true);
    const auto closer = qScopeGuard([&link] { link.setConnected(false); });

    const std::u16string clordid = talvenor::username + talvenor::generateUniqueId();
    const talvenor::TradeReport report{.side = side,
        .stock = stock,
        .volume = volume,
        .price = price,
        .username = talvenor::username,
        .clientOrderId = clordid};
    link.Send(QString::fromStdU16String(talvenor::composeTradeReport(report)));
}
