/*
 * Drives the login window against a LoopbackPeer whose port the main window's client link is
 * pointed at. Each test types credentials, presses OK, waits for the client's connection, then has
 * the peer send a reply and checks windows, buttons, link state and recorded texts. init creates
 * the recorder and peer before startUp. cleanup shuts down first, then drops the peer and
 * recorder, clears the stored username and requires that no window is left. Some tests replace the
 * MessageDisplay presenter, or point the link at another server, to see the order of effects, how
 * boxes nest and how a refused connection is reported.
 */
#include "protocol/username.h"
#include "ui/addtrade.h"
#include "ui/login.h"
#include "ui/mainwindow.h"
#include "ui/serverlink.h"
#include "ui/startup.h"
#include "uitestsupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Writes down each effect of a Login reply as it happens, and where the link's closing falls
// among them.
class EffectRecorder : public QObject {
public:
    // Keeps a reference to the caller's list, so the list must outlive the recorder; the test
    // keeps both on its own stack.
    explicit EffectRecorder(QStringList& effects) : m_effects(effects) { }

    void note(const QString& effect)
    {
        // The link is checked before the effect is appended, so a closing that already happened is
        // listed ahead of this effect.
        noteLinkClosed();
        m_effects.append(effect);
    }

    void noteLinkClosed()
    {
        // "link closed" is added at most once, by the first check that finds the link down.
        if (!frmMain->clientPort().connected() && !m_effects.contains(QStringLiteral("link closed")))
            m_effects.append(QStringLiteral("link closed"));
    }

protected:
    // Notes each Hide under the watched object's name and returns false, so the event still
    // reaches the widget.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            note(watched->objectName() + QStringLiteral(" hidden"));
        return false;
    }

private:
    QStringList& m_effects;
};

} // namespace

// The login exchange from the OK press to the handled Login reply, against a real server.
class LoginTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logonRequestOnTheWire_data();
    void logonRequestOnTheWire();
    void loginReply_data();
    void loginReply();
    void loginReplyActsInOrder_data();
    void loginReplyActsInOrder();
    void refusedLoginCanBeTriedAgain();
    void doubleClickOnOkLogsInOnce();
    void controlCharactersAreRefused_data();
    void controlCharactersAreRefused();
    void serverClosingBeforeAnsweringIsShown_data();
    void serverClosingBeforeAnsweringIsShown();
    void serverNotListening();
    void failedReplyLeavesTheProgramWorking();
    void streamedRefusalsShowOneBoxThenCloseTheLink();
    void streamedConversionErrorsShowOneBoxAtATime();
    void replyWaitsForAnotherWindowsBoxToClose();

private:
    void pressOk(const QString& userId, const QString& password);
    // Sends a reply on the newest connection and waits until the main window has handled it.
    void replyAndWait(const QByteArray& reply);
    static void verifyRestrictedButtons(bool visible);

    std::unique_ptr<LoopbackPeer> m_peer;
    std::optional<MessageRecorder> m_recorder;
};

void LoginTest::init()
{
    // The recorder exists before startUp, so texts reported while starting up are caught too.
    m_recorder.emplace();
    m_peer = std::make_unique<LoopbackPeer>();
    startUp();
    // Points the link at this test's peer; tests that need another server set the port again
    // before pressing OK.
    frmMain->clientPort().setRemotePort(m_peer->port());
    QVERIFY(QTest::qWaitForWindowExposed(frmLogin));
}

void LoginTest::cleanup()
{
    shutDown();
    m_peer.reset();
    m_recorder.reset();
    // pressOk leaves the typed user id in this global, so it is cleared for the next test.
    talvenor::username.clear();
    QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{});
}

// Both fields are cleared before typing, so values left from an earlier try in the same test do
// not prefix the new ones.
void LoginTest::pressOk(const QString& userId, const QString& password)
{
    auto* edtUsername = frmLogin->findChild<QLineEdit*>(QStringLiteral("edtUsername"));
    auto* edtPassword = frmLogin->findChild<QLineEdit*>(QStringLiteral("edtPassword"));
    edtUsername->clear();
    edtPassword->clear();
    typeText(edtUsername, userId);
    typeText(edtPassword, password);
    QTest::mouseClick(frmLogin->findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
}

void LoginTest::replyAndWait(const QByteArray& reply)
{
    // The spy exists before the peer sends, so a dataIn emitted before the wait starts is not
    // missed. If none comes before the spy's timeout, wait returns false and the test fails.
    QSignalSpy dataIn(&frmMain->clientPort(), &ServerLink::dataIn);
    m_peer->reply(reply);
    QVERIFY(dataIn.wait());
}

// In the rows below, an accepted reply with trader type 1 hides both of these buttons.
void LoginTest::verifyRestrictedButtons(bool visible)
{
    QCOMPARE(frmMain->findChild<QPushButton*>(QStringLiteral("btnViewTrader"))->isVisible(), visible);
    QCOMPARE(frmMain->findChild<QPushButton*>(QStringLiteral("btnEditTrade"))->isVisible(), visible);
}

void LoginTest::logonRequestOnTheWire_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("request");

    // Tag 35 carries A, 553 the user id and 554 the password. Blanks are sent as typed, and
    // non-ASCII text is sent as UTF-8 bytes.
    QTest::newRow("typed values") << QStringLiteral("u1") << QStringLiteral("secret") << wire("35=A|553=u1|554=secret");
    QTest::newRow("empty fields") << QString() << QString() << wire("35=A|553=|554=");
    QTest::newRow("surrounding blanks kept")
        << QStringLiteral(" u1 ") << QStringLiteral(" p w ") << wire("35=A|553= u1 |554= p w ");
    QTest::newRow("non-ascii as utf-8") << QStringLiteral("Jürgen") << QStringLiteral("pässwörd")
                                        << wire("35=A|553=J\xC3\xBCrgen|554=p\xC3\xA4ssw\xC3\xB6rd");
}

void LoginTest::logonRequestOnTheWire()
{
    QFETCH(QString, userId);
    QFETCH(QString, password);
    QFETCH(QByteArray, request);

    pressOk(userId, password);

    // The user id is stored by the OK press itself, before any reply comes.
    QCOMPARE(talvenor::username, userId.toStdU16String());
    QVERIFY(m_peer->waitForConnections(1));
    // The bytes reach the peer asynchronously, so the comparison is retried until it holds or
    // times out.
    QTRY_COMPARE(m_peer->connections()[0].received, request);
    QCOMPARE(m_recorder->errors(), QStringList{});
    // The link stays open after the request until a reply is handled.
    QVERIFY(frmMain->clientPort().connected());
}

void LoginTest::loginReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("loginVisible");
    QTest::addColumn<bool>("restrictedVisible");
    QTest::addColumn<bool>("linkClosed");
    // Messages are information texts shown to the user; errors are reported failures. Each is
    // recorded in its own list.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("errors");

    const QStringList none;
    const QStringList invalidEmpty{QStringLiteral("'' is not a valid integer value")};

    // Among these rows, only trader type 1 hides the restricted buttons; types 0 and 2 leave them
    // visible.
    QTest::newRow("accepted, trader type 0") << wire("35=LR|58=OK|9001=0|") << false << true << true << none << none;
    QTest::newRow("accepted, trader type 1") << wire("35=LR|58=OK|9001=1|") << false << false << true << none << none;
    QTest::newRow("accepted, trader type 2") << wire("35=LR|58=OK|9001=2|") << false << true << true << none << none;
    QTest::newRow("accepted, fields in another order")
        << wire("58=OK|35=LR|9001=1|") << false << false << true << none << none;
    QTest::newRow("accepted, blanks around values")
        << wire("35= LR |58= OK |9001= 1 |") << false << false << true << none << none;
    // Any tag 58 text other than OK, including an empty text or a lower-case "ok", is shown as a
    // refusal, and the login window stays up.
    QTest::newRow("refused") << wire("35=LR|58=Invalid password|9001=0|") << true << true << true
                             << QStringList{QStringLiteral("Invalid password")} << none;
    QTest::newRow("refused with empty text")
        << wire("35=LR|58=|9001=0|") << true << true << true << QStringList{QString()} << none;
    QTest::newRow("refused, ok in lower case")
        << wire("35=LR|58=ok|9001=1|") << true << true << true << QStringList{QStringLiteral("ok")} << none;
    // With two replies in one read, the first decides the outcome and the link is then closed, so
    // the second changes nothing.
    QTest::newRow("two replies in one read, refusal first")
        << wire("35=LR|58=Invalid password|9001=0|35=LR|58=OK|9001=1|") << true << true << true
        << QStringList{QStringLiteral("Invalid password")} << none;
    QTest::newRow("two replies in one read, acceptance first")
        << wire("35=LR|58=OK|9001=1|35=LR|58=Invalid password|9001=0|") << false << false << true << none << none;
    // A missing or unterminated 9001 is converted as an empty string and reported. The link stays
    // open and the login window stays up.
    QTest::newRow("9001 unterminated") << wire("35=LR|58=OK|9001=1") << true << true << false << none << invalidEmpty;
    QTest::newRow("9001 missing") << wire("35=LR|58=OK|") << true << true << false << none << invalidEmpty;
    QTest::newRow("9001 not a number") << wire("35=LR|58=OK|9001=x1|") << true << true << false << none
                                       << QStringList{QStringLiteral("'x1' is not a valid integer value")};
    QTest::newRow("9001 out of range") << wire("35=LR|58=OK|9001=99999999999|") << true << true << false << none
                                       << QStringList{QStringLiteral("'99999999999' is not a valid integer value")};
    // A reply whose tag 35 is not exactly LR, or is missing, is ignored without any text. A 35
    // found only as the end of 9035 does not count.
    QTest::newRow("no tag 35") << wire("58=OK|9001=1|") << true << true << false << none << none;
    QTest::newRow("35 unterminated") << wire("58=OK|9001=1|35=LR") << true << true << false << none << none;
    QTest::newRow("35 only inside another tag")
        << wire("9035=LR|58=OK|9001=1|") << true << true << false << none << none;
    QTest::newRow("another type") << wire("35=8|58=OK|9001=1|") << true << true << false << none << none;
    QTest::newRow("type in lower case") << wire("35=lr|58=OK|9001=1|") << true << true << false << none << none;
    // Raw bytes are used here to put undecodable bytes into tag 58. They are shown as two
    // replacement characters in a refusal.
    QTest::newRow("not utf-8") << QByteArray("35=LR\x01"
                                             "58=\xFF\xFE\x01"
                                             "9001=0\x01")
                               << true << true << true << QStringList{QStringLiteral(u"\uFFFD\uFFFD")} << none;
}

void LoginTest::loginReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, loginVisible);
    QFETCH(bool, restrictedVisible);
    QFETCH(bool, linkClosed);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, errors);

    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));
    QVERIFY(m_peer->waitForConnections(1));
    replyAndWait(reply);

    QCOMPARE(m_recorder->messages(), messages);
    QCOMPARE(m_recorder->errors(), errors);
    QCOMPARE(frmLogin->isVisible(), loginVisible);
    verifyRestrictedButtons(restrictedVisible);
    // Once the visible state is wrong, the test stops here so that the checks below do not pile
    // further failures on top.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(frmMain->findChild<QPushButton*>(QStringLiteral("btnAddTrade"))->isVisible());
    QCOMPARE(frmMain->clientPort().connected(), !linkClosed);
    // After a handled reply it is the client that closes the link; waitForClientClose(0) checks
    // that the first connection saw this.
    if (linkClosed)
        QVERIFY(m_peer->waitForClientClose(0));
    QVERIFY(frmMain->isVisible());
    // The stored user id is the typed one, whatever the reply says.
    QCOMPARE(talvenor::username, u"u1");
}

void LoginTest::loginReplyActsInOrder_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("effects");

    // For an acceptance, the login window hides first, then the restricted buttons if any, and
    // only then does the link close. For a refusal, the box comes before the closing.
    QTest::newRow("accepted, restricted trader")
        << wire("35=LR|58=OK|9001=1|")
        << QStringList{"frmLogin hidden", "btnViewTrader hidden", "btnEditTrade hidden", "link closed"};
    QTest::newRow("accepted") << wire("35=LR|58=OK|9001=0|") << QStringList{"frmLogin hidden", "link closed"};
    QTest::newRow("refused") << wire("35=LR|58=Invalid password|9001=1|")
                             << QStringList{"shown 'Invalid password'", "link closed"};
}

void LoginTest::loginReplyActsInOrder()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, effects);
    QStringList happened;
    EffectRecorder recorder(happened);
    // Each shown message becomes an effect instead of a box. The scope guard restores the previous
    // presenter even when a check fails early.
    const MessageDisplay::Presenter previous = MessageDisplay::setPresenter(
        [&](MessageDisplay::Kind, const QString& text) { recorder.note(QStringLiteral("shown '%1'").arg(text)); });
    const auto restore = qScopeGuard([&] { MessageDisplay::setPresenter(previous); });
    frmLogin->installEventFilter(&recorder);
    for (const char* name : {"btnViewTrader", "btnEditTrade"})
        frmMain->findChild<QWidget*>(QLatin1String(name))->installEventFilter(&recorder);

    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));
    QVERIFY(m_peer->waitForConnections(1));
    replyAndWait(reply);
    // A last check catches a closing that came after the last effect, which is where every row
    // expects it.
    recorder.noteLinkClosed();

    QCOMPARE(happened, effects);
}

void LoginTest::refusedLoginCanBeTriedAgain()
{
    pressOk(QStringLiteral("u1"), QStringLiteral("wrong"));
    QVERIFY(m_peer->waitForConnections(1));
    replyAndWait(wire("35=LR|58=Invalid password|9001=0|"));
    QVERIFY(m_peer->waitForClientClose(0));
    QVERIFY(frmLogin->isVisible());

    pressOk(QStringLiteral("u2"), QStringLiteral("right"));
    // The second OK press opens a second connection, at index 1, carrying the new credentials.
    QVERIFY(m_peer->waitForConnections(2));
    QTRY_COMPARE(m_peer->connections()[1].received, wire("35=A|553=u2|554=right"));
    replyAndWait(wire("35=LR|58=OK|9001=0|"));

    QVERIFY(m_peer->waitForClientClose(1));
    QVERIFY(!frmLogin->isVisible());
    // Only the refusal produced a message; the acceptance that followed adds none.
    QCOMPARE(m_recorder->messages(), QStringList{QStringLiteral("Invalid password")});
    QCOMPARE(m_recorder->errors(), QStringList{});
    QCOMPARE(talvenor::username, u"u2");
}

void LoginTest::doubleClickOnOkLogsInOnce()
{
    auto* btnOk = frmLogin->findChild<QPushButton*>(QStringLiteral("btnOk"));
    typeText(frmLogin->findChild<QLineEdit*>(QStringLiteral("edtUsername")), QStringLiteral("u1"));

    // Both clicks of a double click go to the window at the button's centre, as a real mouse would
    // send them.
    QTest::mouseDClick(
        frmLogin->windowHandle(), Qt::LeftButton, Qt::NoModifier, btnOk->mapTo(frmLogin, btnOk->rect().center()));

    QVERIFY(m_peer->waitForConnections(1));
    QTRY_COMPARE(m_peer->connections()[0].received, wire("35=A|553=u1|554="));
    // Exactly one connection, still open, shows that the second click neither started another
    // login nor dropped the first.
    QCOMPARE(m_peer->connections().size(), std::size_t(1));
    QVERIFY(!m_peer->connections()[0].closedByClient);
}

void LoginTest::controlCharactersAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("kept");

    // Every way of entry is tried on each field. Control characters are removed and the rest is
    // kept, so pasted "u1\x01554=x\x01" becomes "u1554=x". A typed value therefore cannot add a
    // field separator like the \x01 between fields in a raw reply.
    for (const char* field : {"edtUsername", "edtPassword"}) {
        const QString name = QString::fromLatin1(field);
        QTest::addRow("%s typed", field) << name << int(Entry::Typed)
                                         << QStringLiteral("u\x01"
                                                           "1")
                                         << QStringLiteral("u1");
        QTest::addRow("%s input method", field) << name << int(Entry::InputMethod)
                                                << QStringLiteral("u\x1F"
                                                                  "1")
                                                << QStringLiteral("u1");
        QTest::addRow("%s pasted", field) << name << int(Entry::Pasted)
                                          << QStringLiteral("u1\x01"
                                                            "554=x\x01")
                                          << QStringLiteral("u1554=x");
        // Tab, carriage return, line feed and NUL are removed as well, while the inner blank is
        // kept.
        QTest::addRow("%s inserted", field)
            << name << int(Entry::Inserted) << QStringLiteral("\tu 1\r\n\x00") << QStringLiteral("u 1");
    }
}

void LoginTest::controlCharactersAreRefused()
{
    QFETCH(QString, field);
    QFETCH(int, entry);
    QFETCH(QString, entered);
    QFETCH(QString, kept);
    // The window is made active and the field focused, so entry that goes through the focused
    // widget reaches this field.
    frmLogin->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frmLogin));
    auto* edit = frmLogin->findChild<QLineEdit*>(field);
    edit->setFocus();

    enterText(edit, Entry(entry), entered);

    QCOMPARE(edit->text(), kept);
}

void LoginTest::serverClosingBeforeAnsweringIsShown_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("closedBeforeAnswering");
    QTest::addColumn<bool>("loginVisible");

    // Only a close with no Login reply is reported, including a close after a message of another
    // type. A close or reset after a handled reply is silent.
    QTest::newRow("closed without a reply") << QByteArray() << false << true << true;
    QTest::newRow("reset without a reply") << QByteArray() << true << true << true;
    QTest::newRow("closed after a message of another type") << wire("35=8|") << false << true << true;
    QTest::newRow("closed after an acceptance") << wire("35=LR|58=OK|9001=0|") << false << false << false;
    QTest::newRow("reset after a refusal") << wire("35=LR|58=No|9001=0|") << true << false << true;
}

void LoginTest::serverClosingBeforeAnsweringIsShown()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, reset);
    QFETCH(bool, closedBeforeAnswering);
    QFETCH(bool, loginVisible);
    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));
    QVERIFY(m_peer->waitForConnections(1));
    // Waiting for the whole request makes sure the close comes after the client has sent its
    // logon.
    QTRY_COMPARE(m_peer->connections()[0].received, wire("35=A|553=u1|554=pw"));

    if (!reply.isEmpty())
        m_peer->reply(reply);
    // A reset aborts the connection, whereas disconnectFromHost closes it in order. Both must lead
    // to the same report.
    if (reset)
        QVERIFY(m_peer->resetConnection(0));
    else
        m_peer->connections()[0].socket->disconnectFromHost();

    const QString closed = QStringLiteral("The order server at 127.0.0.1:%1 closed the connection before answering.")
                               .arg(m_peer->port());
    if (closedBeforeAnswering)
        QTRY_COMPARE(m_recorder->errors(), QStringList{closed});
    QTRY_VERIFY(!frmMain->clientPort().connected());
    // One more pass of events after the link is seen down lets any late report arrive, so the
    // exact comparison below also catches a second report.
    QCoreApplication::processEvents();
    QCOMPARE(m_recorder->errors(), closedBeforeAnswering ? QStringList{closed} : QStringList{});
    QCOMPARE(frmLogin->isVisible(), loginVisible);
    if (!loginVisible)
        return;

    // The login window is left for another try.
    pressOk(QStringLiteral("u2"), QStringLiteral("pw"));
    QVERIFY(m_peer->waitForConnections(2));
    replyAndWait(wire("35=LR|58=OK|9001=0|"));
    QVERIFY(!frmLogin->isVisible());
}

void LoginTest::serverNotListening()
{
    const RefusingPort refusing;
    const quint16 port = refusing.port();
    frmMain->clientPort().setRemotePort(port);

    // The failure is reported while the OK press is being handled, which is why the checks below
    // need no wait.
    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));

    QCOMPARE(m_recorder->errors().size(), 1);
    // The error text must name the address and port that were tried.
    QVERIFY2(m_recorder->errors()[0].contains(QStringLiteral("127.0.0.1:%1").arg(port)),
        qPrintable(m_recorder->errors()[0]));
    QCOMPARE(m_recorder->messages(), QStringList{});
    QVERIFY(!frmMain->clientPort().connected());
    QVERIFY(frmLogin->isVisible());
    // The user id is stored even though no connection was made.
    QCOMPARE(talvenor::username, u"u1");
}

void LoginTest::failedReplyLeavesTheProgramWorking()
{
    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));
    QVERIFY(m_peer->waitForConnections(1));
    // A bad 9001 leaves the first connection open and the login window up, as in loginReply's
    // rows.
    replyAndWait(wire("35=LR|58=OK|9001=one|"));
    QCOMPARE(m_recorder->errors(), QStringList{QStringLiteral("'one' is not a valid integer value")});

    // The next OK press drops the connection left open and logs in over a fresh one.
    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));
    QVERIFY(m_peer->waitForConnections(2));
    QVERIFY(m_peer->waitForClientClose(0));
    replyAndWait(wire("35=LR|58=OK|9001=1|"));

    QVERIFY(!frmLogin->isVisible());
    verifyRestrictedButtons(false);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_peer->waitForClientClose(1));
    // The accepted second reply adds no error to the one left by the first.
    QCOMPARE(m_recorder->errors().size(), 1);
}

void LoginTest::streamedRefusalsShowOneBoxThenCloseTheLink()
{
    // The client must close the link after the first refusal, so exactly one box is shown and the
    // login window stays up.
    const StreamingPeer server(wire("35=LR|58=bad|9001=0|"));
    frmMain->clientPort().setRemotePort(server.port());
    const ModalBoxStandIn boxes;

    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));

    QTRY_VERIFY(!frmMain->clientPort().connected());
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("bad")});
    // A deepest nesting of 1 means no box was opened while another one was still open.
    QCOMPARE(boxes.deepestNesting(), 1);
    QVERIFY(frmLogin->isVisible());
}

void LoginTest::streamedConversionErrorsShowOneBoxAtATime()
{
    const StreamingPeer server(wire("35=LR|58=OK|9001=x|"));
    frmMain->clientPort().setRemotePort(server.port());
    const ModalBoxStandIn boxes;

    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));

    // Conversion errors leave the link open, so boxes keep coming. Twenty of them, each opened
    // only after the previous one closed, show that they do not stack.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.texts().size() >= 20, 20000);
    QCOMPARE(boxes.deepestNesting(), 1);
    QVERIFY(frmMain->clientPort().connected());
    QVERIFY(frmLogin->isVisible());
    // The client reads no more than it handles: what the server got out is what the client took
    // and what the two kernels buffer (at most 36 MiB here), not all it wanted to send.
    QVERIFY2(server.sent() < 64 * 1024 * 1024, qPrintable(QString::number(server.sent())));
}

void LoginTest::replyWaitsForAnotherWindowsBoxToClose()
{
    pressOk(QStringLiteral("u1"), QStringLiteral("pw"));
    QVERIFY(m_peer->waitForConnections(1));
    QTRY_COMPARE(m_peer->connections()[0].received, wire("35=A|553=u1|554=pw"));
    // The client's socket is found as a child of the link, so the test can wait on its readyRead.
    auto* socket = frmMain->clientPort().findChild<QTcpSocket*>();
    QVERIFY(socket);
    QStringList shown;
    int depth = 0;
    int deepest = 0;
    bool arrived = false;
    // The Login reply comes in while the Add Trade window's box is open, and the event loop of
    // that box runs on.
    const MessageDisplay::Presenter previous
        = MessageDisplay::setPresenter([&](MessageDisplay::Kind, const QString& text) {
              shown.append(text);
              // depth counts the boxes open at once, and deepest keeps the highest count reached.
              deepest = std::max(deepest, ++depth);
              // Only while the first box, raised by the Add Trade window, is open does the peer
              // send the refusal and the event loop run, as it would under a modal box.
              if (shown.size() == 1) {
                  QSignalSpy readyRead(socket, &QTcpSocket::readyRead);
                  m_peer->reply(wire("35=LR|58=Refused|9001=0|"));
                  // arrived records that the reply bytes reached the client socket while the first
                  // box was still open.
                  arrived = readyRead.wait();
                  QCoreApplication::processEvents();
              }
              --depth;
          });
    const auto restore = qScopeGuard([&] { MessageDisplay::setPresenter(previous); });
    frmAddTrade->show();
    auto* edtQuantity = frmAddTrade->findChild<QLineEdit*>(QStringLiteral("edtQuantity"));

    // Typing 5 and then deleting it leaves the quantity empty, which raises the floating-point
    // error box.
    typeText(edtQuantity, QStringLiteral("5"));
    QTest::keyClick(edtQuantity, Qt::Key_Backspace);

    QVERIFY(arrived);
    // The refusal is shown only after the first box returns, in a second box, so the depth never
    // passes 1.
    QTRY_COMPARE(shown.size(), 2);
    QCOMPARE(deepest, 1);
    QCOMPARE(shown, (QStringList{QStringLiteral("'' is not a valid floating point value"), QStringLiteral("Refused")}));
    QVERIFY(!frmMain->clientPort().connected());
}

QTEST_MAIN(LoginTest)
#include "login_test.moc"
