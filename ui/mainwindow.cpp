#include "ui/mainwindow.h"

#include "protocol/loginreply.h"
#include "protocol/messages.h"
#include "ui/addtrade.h"
#include "ui/guarded.h"
#include "ui/login.h"
#include "ui/lookandfeel.h"
#include "ui/messagedisplay.h"
#include "ui/serverlink.h"
#include "ui/tradesgrid.h"
#include "ui/widgetfactory.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>

#include <optional>

TfrmMain* frmMain = nullptr;

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setUpForm(this, QStringLiteral("Talvenor"), 707, 470);

    TradesGrid = new QTableWidget(this);
    TradesGrid->setObjectName(QStringLiteral("TradesGrid"));
    TradesGrid->setGeometry(-1, 56, 710, 417);
    // What a screen reader calls the grid, which has no label of its own.
    TradesGrid->setAccessibleName(QStringLiteral("Trades"));
    btnViewTrader = makeButton(this, "btnViewTrader", QStringLiteral("View Traders"), {624, 25, 75, 25});
    btnAddTrade = makeButton(this, "btnAddTrade", QStringLiteral("Add Trade"), {4, 25, 75, 25});
    btnEditTrade = makeButton(this, "btnEditTrade", QStringLiteral("Edit Trade"), {82, 25, 75, 25});

    ClientPort = new ServerLink(this);
    ClientPort->setObjectName(QStringLiteral("ClientPort"));
    ClientPort->setRemoteHost(QStringLiteral(TALVENOR_SERVER_HOST));
    ClientPort->setRemotePort(TALVENOR_SERVER_PORT);
    ClientPort->setSecurity(LinkSecurity::builtIn());

    setTabOrder(TradesGrid, btnViewTrader);
    setTabOrder(btnViewTrader, btnAddTrade);
    setTabOrder(btnAddTrade, btnEditTrade);

    connectGuarded(btnAddTrade, &QPushButton::clicked, this, &TfrmMain::btnAddTradeClick);
    connectGuarded(ClientPort, &ServerLink::dataIn, this, &TfrmMain::ClientPortDataIn);
    connectGuarded(ClientPort, &ServerLink::closedByServer, this, &TfrmMain::ClientPortClosedByServer);

    FormCreate();
}

void TfrmMain::FormCreate()
{
    setUpTradesGrid(TradesGrid);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the run, even with the login window still open.
    event->accept();
    QCoreApplication::quit();
}

void TfrmMain::btnAddTradeClick()
{
    frmAddTrade->show();
    frmAddTrade->raise();
    frmAddTrade->activateWindow();
}

void TfrmMain::InitializeConnection(const QString& Username, const QString& Password)
{
    // Composed first: a request that cannot be composed must not leave a link open.
    const QString request = QString::fromStdU16String(
        talvenor::composeLogonRequest(Username.toStdU16String(), Password.toStdU16String()));
    ClientPort->setConnected(true);
    ClientPort->Send(request);
}

void TfrmMain::ClientPortDataIn(const QString& Text)
{
    ProcessData(Text);
}

void TfrmMain::ClientPortClosedByServer()
{
    // Only a login leaves its connection open for the server to close: a Trade report's is closed
    // before its Send handler returns, and a handled Login reply closes the link.
    throw LinkError(QStringLiteral("The order server at %1:%2 closed the connection before answering.")
                        .arg(ClientPort->remoteHost(), QString::number(ClientPort->remotePort()))
                        .toStdString());
}

void TfrmMain::ProcessData(const QString& Text)
{
    std::u16string MsgStr = Text.toStdU16String();
    const std::u16string MsgType = talvenor::takeMessageType(MsgStr);
    if (MsgType.empty())
        return;
    if (const std::optional<talvenor::LoginReply> reply = talvenor::FIXParseMsg(MsgType, MsgStr))
        FIXProcessLoginReply(*reply);
}

void TfrmMain::FIXProcessLoginReply(const talvenor::LoginReply& reply)
{
    if (reply.accepted()) {
        frmLogin->close();
        if (reply.restricted()) {
            btnViewTrader->hide();
            btnEditTrade->hide();
        }
    } else {
        MessageDisplay::showMessage(QString::fromStdU16String(reply.text));
    }
    ClientPort->setConnected(false);
}
