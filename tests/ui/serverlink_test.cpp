/*
 * Drives a ServerLink against servers on the loopback address and checks it through its signals,
 * its LinkError exceptions, and the bytes the server receives. Most cases point the link at a
 * LoopbackPeer with openTo(), wait until the peer has the connection, then push replies from the
 * peer or read what it got. HoldingPeer, or a LoopbackPeer that accepts late, keeps the link
 * waiting, so timers can probe the cursor, painting and input during that wait. Each data-driven
 * case has a _data function that fills its rows.
 */
#include "ui/serverlink.h"
#include "uitestsupport.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>

// The link against a real server on 127.0.0.1: what reaches the wire, what is announced, and
// the failures a user sees.
class ServerLinkTest : public QObject {
    Q_OBJECT

private slots:
    void sendWritesTheWholeTextAsUtf8_data();
    void sendWritesTheWholeTextAsUtf8();
    void reconnectingDropsTheStaleConnectionAndItsReply();
    void disconnectingInsideTheDataHandlerIsSafe();
    void piecesAreHandledOneAtATimeAndNoneIsLost();
    void aHandlerThatClosesTheLinkGetsNothingMore();
    void serverClosingIsAnnouncedAfterItsData_data();
    void serverClosingIsAnnouncedAfterItsData();
    void dataArrivingWhileSendingIsAnnouncedAfterSendReturns();
    void characterSplitAcrossTwoReadsIsDecodedWhole();
    void failedConnectNamesHostAndPort();
    void waitsKeepWindowsPaintedUnderABusyCursor_data();
    void waitsKeepWindowsPaintedUnderABusyCursor();
    void inputDuringAWaitIsDropped_data();
    void inputDuringAWaitIsDropped();
    void givesUpAtItsWaitLimit_data();
    void givesUpAtItsWaitLimit();
    void sendOnClosedLinkFails_data();
    void sendOnClosedLinkFails();
    void sendToAServerThatResetTheConnectionFails();

private:
    // This is the way sendOnClosedLinkFails leaves the link closed. It goes through the data table
    // as an int.
    enum Closing { NeverOpened, ClosedByClient, ClosedByServer };

    static void openTo(ServerLink& link, const LoopbackPeer& peer);
};

// Sets host and port before opening, since setConnected(true) connects to whatever address is set
// at that moment.
void ServerLinkTest::openTo(ServerLink& link, const LoopbackPeer& peer)
{
    link.setRemoteHost(QStringLiteral("127.0.0.1"));
    link.setRemotePort(peer.port());
    link.setConnected(true);
}

void ServerLinkTest::sendWritesTheWholeTextAsUtf8_data()
{
    QTest::addColumn<QString>("text");

    // The control character \x01 between fields must reach the wire byte for byte.
    QTest::newRow("ascii with SOH") << QStringLiteral("35=A\x01"
                                                      "553=u1\x01"
                                                      "554=pw");
    // This mixes two-, three- and four-byte UTF-8 sequences. The last is a surrogate pair in
    // QString, so a count of QString units would differ from the byte count.
    QTest::newRow("non-ascii") << QStringLiteral("553=Grüße 日本 \U0001F600");
    QTest::newRow("64 KiB") << QString(64 * 1024, QLatin1Char(u'x'));
}

void ServerLinkTest::sendWritesTheWholeTextAsUtf8()
{
    QFETCH(QString, text);
    LoopbackPeer peer;
    ServerLink link;
    openTo(link, peer);

    link.Send(text);
    QVERIFY(link.connected());
    QVERIFY(peer.waitForConnections(1));
    // Waits for the byte count first, so lost bytes fail as a clear size mismatch before the
    // content is compared.
    QTRY_COMPARE(peer.connections()[0].received.size(), text.toUtf8().size());
    QCOMPARE(peer.connections()[0].received, text.toUtf8());
}

void ServerLinkTest::reconnectingDropsTheStaleConnectionAndItsReply()
{
    LoopbackPeer peer;
    ServerLink link;
    QSignalSpy dataIn(&link, &ServerLink::dataIn);
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));

    // The stale reply is already on its way when the link is opened again.
    peer.reply("stale");
    // Opening a link that is already open makes a new connection: the peer sees a second one, and
    // the stale reply sent on the first must never be announced.
    link.setConnected(true);

    QVERIFY(peer.waitForConnections(2));
    // Closing with the stale reply unread resets the connection, which Wine does not report.
    if (!runsUnderWine())
        QVERIFY(peer.waitForClientClose(0));
    peer.reply("fresh");
    QVERIFY(dataIn.wait());
    // Exactly one announcement, and it carries only the reply from the new connection.
    QCOMPARE(dataIn.size(), 1);
    QCOMPARE(dataIn.at(0).at(0).toString(), QStringLiteral("fresh"));
    QVERIFY(link.connected());
}

void ServerLinkTest::disconnectingInsideTheDataHandlerIsSafe()
{
    LoopbackPeer peer;
    ServerLink link;
    QStringList received;
    // The handler closes the link from inside its own dataIn. The test expects the one reply to be
    // delivered and the connection to end.
    connect(&link, &ServerLink::dataIn, &link, [&](const QString& text) {
        received.append(text);
        link.setConnected(false);
    });
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));

    peer.reply("reply");

    QVERIFY(peer.waitForClientClose(0));
    QCOMPARE(received, QStringList{QStringLiteral("reply")});
    QVERIFY(!link.connected());
}

void ServerLinkTest::piecesAreHandledOneAtATimeAndNoneIsLost()
{
    LoopbackPeer peer;
    ServerLink link;
    QByteArray sent;
    // About 2 MiB of numbered lines, so the data arrives in many pieces and any lost or reordered
    // piece shows in the comparison.
    for (int line = 0; sent.size() < 2 * 1024 * 1024; ++line)
        sent += QByteArray::number(line) + '\n';
    QString received;
    int depth = 0;
    int deepest = 0;
    // Each handler runs an event loop of its own for a moment, as a modal box does.
    connect(&link, &ServerLink::dataIn, &link, [&](const QString& text) {
        received += text;
        // depth counts the handlers running at once, and deepest keeps the most seen. It must stay
        // 1, so no dataIn may be announced inside a handler's own event loop.
        deepest = std::max(deepest, ++depth);
        QEventLoop box;
        QTimer::singleShot(5, &box, &QEventLoop::quit);
        // Only the outermost call runs the loop, so a nested call would return at once instead of
        // nesting deeper.
        if (depth == 1)
            box.exec();
        --depth;
    });
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));

    peer.reply(sent);

    // Waits up to 20 s. Comparing as Latin-1 is exact here because the data is only ASCII digits
    // and newlines.
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= sent.size(), 20000);
    QCOMPARE(received.toLatin1(), sent);
    QCOMPARE(deepest, 1);
    QVERIFY(link.connected());
}

void ServerLinkTest::aHandlerThatClosesTheLinkGetsNothingMore()
{
    LoopbackPeer peer;
    ServerLink link;
    int handled = 0;
    // The first piece closes the link while the rest of the 1 MiB is still on its way. handled
    // must stay 1.
    connect(&link, &ServerLink::dataIn, &link, [&] {
        ++handled;
        link.setConnected(false);
    });
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));

    peer.reply(QByteArray(1024 * 1024, 'x'));

    QVERIFY(peer.waitForClientClose(0));
    // Runs any events still queued, so a late dataIn would be counted before the check.
    QCoreApplication::processEvents();
    QCOMPARE(handled, 1);
}

void ServerLinkTest::serverClosingIsAnnouncedAfterItsData_data()
{
    QTest::addColumn<bool>("reset");

    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

void ServerLinkTest::serverClosingIsAnnouncedAfterItsData()
{
    QFETCH(bool, reset);
    LoopbackPeer peer;
    ServerLink link;
    QStringList events;
    connect(&link, &ServerLink::dataIn, &link, [&](const QString& text) {
        events.append(text);
        // The server goes while this handler runs, as while a box is open, after the first byte of
        // a character whose rest never comes.
        peer.reply("\xC3");
        // The "reset" row aborts the connection. The "closed" row ends it with an orderly TCP
        // close.
        if (reset)
            QVERIFY(peer.resetConnection(0));
        else
            peer.connections()[0].socket->disconnectFromHost();
        QEventLoop box;
        QTimer::singleShot(50, &box, &QEventLoop::quit);
        box.exec();
        events.append(QStringLiteral("handled"));
    });
    connect(&link, &ServerLink::closedByServer, &link, [&] { events.append(QStringLiteral("closed by server")); });
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));

    peer.reply("last words");

    // "closed by server" must come only after the handler has finished. The exact list also shows
    // that the lone C3 byte was never announced as data.
    QTRY_COMPARE(events,
        (QStringList{QStringLiteral("last words"), QStringLiteral("handled"), QStringLiteral("closed by server")}));
    QVERIFY(!link.connected());
}

void ServerLinkTest::dataArrivingWhileSendingIsAnnouncedAfterSendReturns()
{
    // A server that answers before it has read the request: the answer is waiting in the
    // client's receive buffer when Send() starts writing.
    LoopbackPeer peer;
    ServerLink link;
    bool sending = false;
    bool announcedWhileSending = false;
    QStringList received;
    connect(&link, &ServerLink::dataIn, &link, [&](const QString& text) {
        // This turns true if dataIn fires while Send() is still on the call stack.
        announcedWhileSending = announcedWhileSending || sending;
        received.append(text);
        link.setConnected(false);
    });
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));
    peer.reply("early answer");

    // The flag brackets only the Send() call, so any announcement during the write is caught.
    sending = true;
    link.Send(QStringLiteral("35=A"));
    sending = false;

    // The early answer still arrives once Send() returns, and its handler then closes the link.
    QTRY_COMPARE(received, QStringList{QStringLiteral("early answer")});
    QVERIFY(!announcedWhileSending);
    QVERIFY(!link.connected());
}

void ServerLinkTest::characterSplitAcrossTwoReadsIsDecodedWhole()
{
    LoopbackPeer peer;
    ServerLink link;
    QSignalSpy dataIn(&link, &ServerLink::dataIn);
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));

    // "é" is C3 A9 in UTF-8; the first read ends between the two bytes.
    peer.reply("58=\xC3");
    QVERIFY(dataIn.wait());
    peer.reply("\xA9|");
    QVERIFY(dataIn.wait());

    QCOMPARE(dataIn.size(), 2);
    // The first announcement holds only complete characters. The lone C3 is kept back and joined
    // with A9 from the next read, giving "é|".
    QCOMPARE(dataIn.at(0).at(0).toString(), QStringLiteral("58="));
    QCOMPARE(dataIn.at(1).at(0).toString(), QStringLiteral("é|"));
}

void ServerLinkTest::failedConnectNamesHostAndPort()
{
    const RefusingPort refusing;
    const quint16 port = refusing.port();
    ServerLink link;
    QSignalSpy dataIn(&link, &ServerLink::dataIn);

    link.setRemoteHost(QStringLiteral("127.0.0.1"));
    link.setRemotePort(port);

    try {
        link.setConnected(true);
        // Reached only if setConnected(true) returned without throwing.
        QFAIL("connecting to a port nobody listens on succeeded");
    } catch (const LinkError& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.contains(QStringLiteral("connect")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(text));
    }
    QVERIFY(!link.connected());
    // The failed connect leaves the link closed, so a Send() after it throws too.
    QVERIFY_THROWS_EXCEPTION(LinkError, link.Send(QStringLiteral("35=A")));
}

namespace {

// A window that counts how often it has been painted.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// A server on 127.0.0.1 that reads nothing from its one connection until told to: the connection
// waits, unaccepted, in the kernel, which takes only what fits the connection's buffer.
class HoldingPeer : public QObject {
public:
    HoldingPeer()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on 127.0.0.1");
        // While accepting is paused, the connection waits in the kernel's backlog. The client can
        // connect, but nothing is read until startReading().
        m_server.pauseAccepting();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            // readyRead counts what arrives later. The readAll() below takes what was already
            // buffered before this signal was connected.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll().size(); });
            m_received += socket->readAll().size();
        });
    }

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] qint64 received() const { return m_received; }

    void startReading() { m_server.resumeAccepting(); }

private:
    QTcpServer m_server;
    qint64 m_received = 0;
};

} // namespace

void ServerLinkTest::waitsKeepWindowsPaintedUnderABusyCursor_data()
{
    QTest::addColumn<bool>("sending");

    QTest::newRow("connecting to a server that does not accept") << false;
    QTest::newRow("sending more than a server that does not read can take") << true;
}

void ServerLinkTest::waitsKeepWindowsPaintedUnderABusyCursor()
{
    QFETCH(bool, sending);
    LoopbackPeer unanswered(LoopbackPeer::Accepting::Late);
    HoldingPeer holding;
    ServerLink link;
    link.setRemoteHost(QStringLiteral("127.0.0.1"));
    // In the sending row the link connects now, so Send() is the wait under test. In the other
    // row, connecting is the wait.
    link.setRemotePort(sending ? holding.port() : unanswered.port());
    if (sending)
        link.setConnected(true);
    // More than the two kernels buffer between them while the server reads nothing.
    const QString text(16 * 1024 * 1024, QLatin1Char(u'x'));

    PaintCounter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool waiting = false;
    bool probedWhileWaiting = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    int paintsBefore = 0;
    // At 50 ms, during the wait, this records whether the wait has begun, the override cursor's
    // shape and the paint count. It then asks for a repaint, which is only delivered if events run
    // during the wait.
    QTimer::singleShot(50, &window, [&] {
        probedWhileWaiting = waiting;
        if (const QCursor* overridden = QGuiApplication::overrideCursor())
            cursor = overridden->shape();
        paintsBefore = window.paints;
        window.update();
    });
    // At 150 ms the server starts reading or accepting, which lets the wait end.
    QTimer::singleShot(150, &window, [&] {
        if (sending)
            holding.startReading();
        else
            unanswered.startAccepting();
    });

    waiting = true;
    if (sending)
        link.Send(text);
    else
        link.setConnected(true);
    waiting = false;

    QVERIFY(probedWhileWaiting);
    QCOMPARE(cursor, Qt::WaitCursor);
    // A paint after the probe shows the window was painted while the link waited.
    QVERIFY(window.paints > paintsBefore);
    // The busy cursor must be gone once the wait has returned.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(link.connected());
    if (sending)
        QTRY_COMPARE(holding.received(), qint64(text.size()));
}

namespace {

// A window with a field, a button and an Esc shortcut that note what the user's input did to them.
class InputTarget : public QWidget {
public:
    InputTarget()
    {
        m_field.setObjectName(QStringLiteral("field"));
        m_button.move(0, 40);
        // The button and the Esc shortcut each count their own effects. The field's text is the
        // third effect.
        connect(&m_button, &QPushButton::clicked, this, [this] { ++clicks; });
        connect(&m_escape, &QShortcut::activated, this, [this] { ++shortcuts; });
        resize(200, 100);
    }

    [[nodiscard]] QString effects() const
    {
        return QStringLiteral("text '%1', %2 clicks, %3 shortcuts").arg(m_field.text()).arg(clicks).arg(shortcuts);
    }

    QLineEdit* field() { return &m_field; }
    QPushButton* button() { return &m_button; }

    int clicks = 0;
    int shortcuts = 0;

private:
    QLineEdit m_field{this};
    QPushButton m_button{QStringLiteral("Send"), this};
    QShortcut m_escape{QKeySequence(Qt::Key_Escape), this};
};

} // namespace

void ServerLinkTest::inputDuringAWaitIsDropped_data()
{
    QTest::addColumn<std::function<void(InputTarget&)>>("input");
    QTest::addColumn<QString>("effects");

    // Each row gives one input and the effects it has outside a wait.
    QTest::newRow("typed keys") << std::function<void(InputTarget&)>([](InputTarget& target) {
        QTest::keyClicks(target.field(), QStringLiteral("ABC"));
    }) << QStringLiteral("text 'ABC', 0 clicks, 0 shortcuts");
    QTest::newRow("mouse click") << std::function<void(InputTarget&)>([](InputTarget& target) {
        QTest::mouseClick(target.button(), Qt::LeftButton);
    }) << QStringLiteral("text '', 1 clicks, 0 shortcuts");
    QTest::newRow("shortcut key") << std::function<void(InputTarget&)>([](InputTarget& target) {
        QTest::keyClick(target.field(), Qt::Key_Escape);
    }) << QStringLiteral("text '', 0 clicks, 1 shortcuts");
}

void ServerLinkTest::inputDuringAWaitIsDropped()
{
    QFETCH(std::function<void(InputTarget&)>, input);
    QFETCH(QString, effects);
    const LoopbackPeer unanswered(LoopbackPeer::Accepting::Late);
    ServerLink link;
    // With a 300 ms limit, connecting is still waiting when the input is given at 50 ms, and it
    // fails afterwards.
    link.setWaitLimit(std::chrono::milliseconds(300));
    link.setRemoteHost(QStringLiteral("127.0.0.1"));
    link.setRemotePort(unanswered.port());
    InputTarget target;
    target.show();
    QVERIFY(QTest::qWaitForWindowActive(&target));
    target.field()->setFocus();

    bool inputWhileWaiting = false;
    QTimer::singleShot(50, &target, [&] {
        // The override cursor is still set, so the input really arrives during the wait.
        inputWhileWaiting = QGuiApplication::overrideCursor() != nullptr;
        input(target);
    });
    QVERIFY_THROWS_EXCEPTION(LinkError, link.setConnected(true));
    // Delivers anything the wait had left queued, so dropped input cannot take effect late.
    QCoreApplication::processEvents();

    QVERIFY(inputWhileWaiting);
    // None of the input given during the wait had any effect.
    QCOMPARE(target.effects(), QStringLiteral("text '', 0 clicks, 0 shortcuts"));
    // The same input once the wait is over acts as it should.
    input(target);
    QCOMPARE(target.effects(), effects);
}

void ServerLinkTest::givesUpAtItsWaitLimit_data()
{
    QTest::addColumn<bool>("sending");

    QTest::newRow("connecting to a server that does not accept") << false;
    QTest::newRow("sending more than a server that does not read can take") << true;
}

void ServerLinkTest::givesUpAtItsWaitLimit()
{
    QFETCH(bool, sending);
    // A new link waits 5 seconds by default. This test shortens the limit to 200 ms.
    QVERIFY(ServerLink().waitLimit() == std::chrono::seconds(5));
    const LoopbackPeer unanswered(LoopbackPeer::Accepting::Late);
    HoldingPeer holding;
    const quint16 port = sending ? holding.port() : unanswered.port();
    ServerLink link;
    link.setWaitLimit(std::chrono::milliseconds(200));
    link.setRemoteHost(QStringLiteral("127.0.0.1"));
    link.setRemotePort(port);
    if (sending)
        link.setConnected(true);

    try {
        if (sending)
            link.Send(QString(16 * 1024 * 1024, QLatin1Char(u'x')));
        else
            link.setConnected(true);
        QFAIL("a server that takes nothing was waited for without end");
    } catch (const LinkError& error) {
        // The limit shows in seconds: 200 ms gives "0.2 seconds". The verb depends on which wait
        // gave up.
        QCOMPARE(QString::fromUtf8(error.what()),
            QStringLiteral("Cannot %1 the order server at 127.0.0.1:%2: no answer within 0.2 seconds.")
                .arg(sending ? QStringLiteral("send to") : QStringLiteral("connect to"))
                .arg(port));
    }
    QVERIFY(!link.connected());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void ServerLinkTest::sendOnClosedLinkFails_data()
{
    QTest::addColumn<int>("closing");

    QTest::newRow("never opened") << int(NeverOpened);
    QTest::newRow("closed by the client") << int(ClosedByClient);
    QTest::newRow("closed by the server") << int(ClosedByServer);
}

void ServerLinkTest::sendOnClosedLinkFails()
{
    QFETCH(int, closing);
    LoopbackPeer peer;
    ServerLink link;
    // Only the port is set. openTo also sets the host for the other rows, and every row's message
    // must still name this port.
    link.setRemotePort(peer.port());
    if (closing != NeverOpened) {
        openTo(link, peer);
        QVERIFY(peer.waitForConnections(1));
    }
    if (closing == ClosedByClient)
        link.setConnected(false);
    if (closing == ClosedByServer) {
        peer.connections()[0].socket->disconnectFromHost();
        // Waits until the link has seen the server's close, so Send() meets a closed link.
        QTRY_VERIFY(!link.connected());
    }

    try {
        link.Send(QStringLiteral("35=A"));
        QFAIL("sending on a closed link succeeded");
    } catch (const LinkError& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.contains(QStringLiteral(":%1").arg(peer.port())), qPrintable(text));
    }
}

void ServerLinkTest::sendToAServerThatResetTheConnectionFails()
{
    LoopbackPeer peer;
    ServerLink link;
    openTo(link, peer);
    QVERIFY(peer.waitForConnections(1));

    // The client has not yet noticed the reset (no events run before Send()), so it is the
    // write that fails.
    QVERIFY(peer.resetConnection(0));

    // Larger than the most the kernel buffers for one socket (4 MiB), so some of it is written
    // after the reset arrives even if it arrives late.
    const QString text(8 * 1024 * 1024, QLatin1Char(u'x'));
    // Only the start of the message is fixed. The reason after it may differ.
    try {
        link.Send(text);
        QFAIL("sending to a connection the server reset succeeded");
    } catch (const LinkError& error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(
            message.startsWith(QStringLiteral("Cannot send to the order server at 127.0.0.1:%1: ").arg(peer.port())),
            qPrintable(message));
    }
    // A failed write leaves the link closed.
    QVERIFY(!link.connected());
}

QTEST_MAIN(ServerLinkTest)
#include "serverlink_test.moc"
