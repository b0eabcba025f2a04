#pragma once

// Talvenor consists of the main window (here), the login window (login.h), the Add Trade
// window (addtrade.h) and the link to the order server (serverlink.h). The main window owns the
// link: the login window and the Add Trade window send through it, and the main window reads
// what comes back. Received text goes one way: the link hands it to ProcessData, the protocol
// module reads what the Login reply says (FIXParseMsg), and FIXProcessLoginReply acts on that.

#include <QWidget>

namespace talvenor {
struct LoginReply;
}

class QPushButton;
class QTableWidget;
class ServerLink;

class TfrmMain : public QWidget {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);

    /// The link to the order server, shared by the three windows.
    [[nodiscard]] ServerLink& clientPort() const { return *ClientPort; }

    /// Opens the link and sends the Logon request; the reply arrives later through the link.
    void InitializeConnection(const QString& Username, const QString& Password);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void btnAddTradeClick();
    void ClientPortDataIn(const QString& Text);
    void ClientPortClosedByServer();
    void ProcessData(const QString& Text);
    void FIXProcessLoginReply(const talvenor::LoginReply& reply);

    QTableWidget* TradesGrid;
    QPushButton* btnViewTrader;
    QPushButton* btnAddTrade;
    QPushButton* btnEditTrade;
    ServerLink* ClientPort;
};

extern TfrmMain* frmMain;
