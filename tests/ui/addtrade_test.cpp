// The Add Trade window driven as the user drives it: keys typed into its fields, its buttons
// clicked, and the Trade report read back by a real server on the loopback interface.

#include "uitestsupport.h"

#include "protocol/clientorderid.h"
#include "protocol/username.h"
#include "ui/addtrade.h"
#include "ui/login.h"
#include "ui/mainwindow.h"
#include "ui/serverlink.h"
#include "ui/startup.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

namespace {

// The value of tag 11 in a Trade report.
QByteArray clientOrderId(const QByteArray& report)
{
    // Searches from the end for 0x01 followed by "11=" and returns everything after those four
    // bytes. For a report ending "…|11=t1008KS001" that is t1008KS001, since nothing follows the
    // id.
    const qsizetype start = report.lastIndexOf("\x01"
                                               "11=");
    // Empty when the report has no tag 11.
    return start < 0 ? QByteArray() : report.mid(start + 4);
}

} // namespace

// Each test function gets a freshly started client from openWindow, a LoopbackPeer whose port
// replaces the client's remote port, and a MessageRecorder whose errors() lists the error texts
// the client showed. init creates these and cleanup tears them down.
class AddTradeTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void createdHiddenAtStartUp();
    void opensWithZeroInTheUsersLocale_data();
    void opensWithZeroInTheUsersLocale();
    void accessKeysMoveFocus_data();
    void accessKeysMoveFocus();
    void tabOrder();
    void sideAndValueReadAsTheyChange();
    void stockIsUpperCase();
    void stockRefusesControlCharacters_data();
    void stockRefusesControlCharacters();
    void pasteInsideStockKeepsTheCursorBehindIt();

    void keyFilters_data();
    void keyFilters();
    void editingKeysAndShortcutsPass();
    void pastedTextIsExaminedWhenConverted();
    void inputMethodTextIsFiltered();

    void valueWhileTyping_data();
    void valueWhileTyping();
    void typingErrorsKeepTheValue_data();
    void typingErrorsKeepTheValue();

    void sendsTradeReport_data();
    void sendsTradeReport();
    void pastedControlCharactersNeverReachTheWire();
    void sendAfterLoginCarriesTheUserName();
    void twoSendsHaveDifferentIdentifiers();
    void sendTimeConversionErrorsSendNothing_data();
    void sendTimeConversionErrorsSendNothing();
    void tradesTheServerWouldRefuseAreNotSent_data();
    void tradesTheServerWouldRefuseAreNotSent();
    void oneGestureSendsOneTrade_data();
    void oneGestureSendsOneTrade();
    void inputDuringASlowConnectIsDropped();
    void serverNotListening();

    void escapeClosesAndContentsStay();

private:
    [[nodiscard]] bool openWindow(const char* localeName);
    void typeInto(const char* fieldName, const QString& keys);
    [[nodiscard]] bool sendAndReceive(QByteArray& received);
    void fillTrade(const QString& stock, const QString& volume, const QString& price);
    void pressSendAt(int timestamp);
    [[nodiscard]] bool nothingReachedTheServer() const;
    [[nodiscard]] QPushButton* button(const char* name) const;
    [[nodiscard]] QLineEdit* edit(const char* name) const;
    [[nodiscard]] QString value() const;

    std::unique_ptr<MessageRecorder> m_recorder;
    std::unique_ptr<LoopbackPeer> m_peer;
    // optional so that init can build it first and cleanup can drop it last, after the peer and
    // the recorder.
    std::optional<PinnedClientState> m_state;
};

void AddTradeTest::init()
{
    // The pinned state comes first, before anything the test starts.
    m_state.emplace();
    m_recorder = std::make_unique<MessageRecorder>();
    m_peer = std::make_unique<LoopbackPeer>();
}

void AddTradeTest::cleanup()
{
    // Undoes the interval oneGestureSendsOneTrade pins, so it does not carry into the next test.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1);
    // Teardown order is client, then peer, then recorder, then state. The last check requires that
    // shutDown left no top-level window behind for the next test.
    shutDown();
    m_peer.reset();
    m_recorder.reset();
    m_state.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Starts the client under the given locale and opens the Add Trade window from the main window.
bool AddTradeTest::openWindow(const char* localeName)
{
    // The default locale is set before startUp, so the windows made there format numbers with it,
    // for example the opening price 0,00 under de_DE.
    QLocale::setDefault(QLocale(QString::fromLatin1(localeName)));
    startUp();
    // Sends go to the test's own peer on the loopback interface, whose connections the tests then
    // read.
    frmMain->clientPort().setRemotePort(m_peer->port());
    QTest::mouseClick(frmMain->findChild<QPushButton*>(QStringLiteral("btnAddTrade")), Qt::LeftButton);
    // False when the window never becomes active; each caller wraps the call in QVERIFY.
    return QTest::qWaitForWindowActive(frmAddTrade);
}

// Replaces a field's text by typing over it, key by key.
void AddTradeTest::typeInto(const char* fieldName, const QString& keys)
{
    QLineEdit* field = edit(fieldName);
    field->setFocus();
    // With everything selected, the typed keys replace the text. For an empty string, a single
    // Backspace deletes the selection, which is how a field is emptied through the keyboard.
    field->selectAll();
    if (keys.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, keys);
}

// Clicks Send and collects what the server got on the newest connection once the client closed it.
bool AddTradeTest::sendAndReceive(QByteArray& received)
{
    // The count before the click is the index the new connection will get, so connections made
    // earlier in the same test are not read again.
    const std::size_t index = m_peer->connections().size();
    QTest::mouseClick(button("btnSend"), Qt::LeftButton);
    // Waiting for the client's close as well means nothing more can be added to what that
    // connection received.
    if (!m_peer->waitForConnections(index + 1) || !m_peer->waitForClientClose(index))
        return false;
    received = m_peer->connections()[index].received;
    return true;
}

void AddTradeTest::fillTrade(const QString& stock, const QString& volume, const QString& price)
{
    // Sets each text whole instead of typing it, so rows can hold text the key filters refuse,
    // such as -5 or 1.5, as a paste would bring.
    edit("edtSymbol")->setText(stock);
    edit("edtQuantity")->setText(volume);
    edit("edtPrice")->setText(price);
}

// Presses and releases Send with the mouse as the desktop reports it, the press at the given event
// time: Qt makes a double-click of two presses within its interval, as it does on a desktop.
void AddTradeTest::pressSendAt(int timestamp)
{
    QPushButton* btnSend = button("btnSend");
    // local is relative to the window that receives the events and global to the screen; both are
    // the centre of Send.
    const QPointF local = btnSend->mapTo(frmAddTrade, btnSend->rect().center());
    const QPointF global = btnSend->mapToGlobal(btnSend->rect().center());
    QWindow* window = frmAddTrade->windowHandle();
    // Goes through Qt's window-system entry point, so Qt itself uses the timestamps to decide
    // whether a press makes a double-click.
    qt_handleMouseEvent(
        window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier, timestamp);
    // Each release comes 30 ms after its press, so even with presses 80 ms apart every release
    // comes before the next press.
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
        timestamp + 30);
}

// A send makes its connection before its handler returns, so a connection would be waiting for
// the server by now.
bool AddTradeTest::nothingReachedTheServer() const
{
    // Processing pending events first lets any connection the click started show up before both
    // checks.
    QCoreApplication::processEvents();
    return m_peer->connections().empty() && !frmMain->clientPort().connected();
}

QPushButton* AddTradeTest::button(const char* name) const
{
    return frmAddTrade->findChild<QPushButton*>(QLatin1String(name));
}

QLineEdit* AddTradeTest::edit(const char* name) const
{
    return frmAddTrade->findChild<QLineEdit*>(QLatin1String(name));
}

QString AddTradeTest::value() const
{
    // ValLabel shows volume times price, formatted in the current locale.
    return frmAddTrade->findChild<QLabel*>(QStringLiteral("ValLabel"))->text();
}

void AddTradeTest::createdHiddenAtStartUp()
{
    startUp();
    QVERIFY(frmAddTrade);
    QVERIFY(!frmAddTrade->isVisible());
    // The window is a child of the main window but is shown as a window of its own.
    QCOMPARE(frmAddTrade->parentWidget(), frmMain);
    QVERIFY(frmAddTrade->isWindow());
    QCOMPARE(frmAddTrade->windowTitle(), QStringLiteral("Add Trade"));

    QPushButton* btnAddTrade = frmMain->findChild<QPushButton*>(QStringLiteral("btnAddTrade"));
    QTest::mouseClick(btnAddTrade, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(frmAddTrade));
    // NonModal: the main window stays usable while Add Trade is open.
    QCOMPARE(frmAddTrade->windowModality(), Qt::NonModal);

    // A second click brings the same window forward instead of making another.
    QTest::mouseClick(btnAddTrade, Qt::LeftButton);
    // Still one TfrmAddTrade under the main window after the second click.
    QCOMPARE(frmMain->findChildren<TfrmAddTrade*>().size(), 1);
    QVERIFY(QTest::qWaitForWindowActive(frmAddTrade));
}

void AddTradeTest::opensWithZeroInTheUsersLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("zero");

    // Under de_DE the decimal separator is a comma, so both the price field and the value open as
    // 0,00.
    QTest::newRow("en_US") << "en_US"
                           << "0.00";
    QTest::newRow("de_DE") << "de_DE"
                           << "0,00";
}

void AddTradeTest::opensWithZeroInTheUsersLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, zero);
    QVERIFY(openWindow(qPrintable(locale)));

    auto* cmbSide = frmAddTrade->findChild<QComboBox*>(QStringLiteral("cmbSide"));
    // Side offers exactly two entries, BUY then SELL, and opens on BUY.
    QCOMPARE(cmbSide->currentText(), QStringLiteral("BUY"));
    QCOMPARE(cmbSide->count(), 2);
    QCOMPARE(cmbSide->itemText(1), QStringLiteral("SELL"));
    QCOMPARE(edit("edtSymbol")->text(), QString());
    QCOMPARE(edit("edtQuantity")->text(), QString());
    QCOMPARE(edit("edtPrice")->text(), zero);
    QCOMPARE(value(), zero);
    // Opening must raise no error, for instance from converting the empty volume.
    QVERIFY(m_recorder->errors().isEmpty());
}

void AddTradeTest::accessKeysMoveFocus_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("field");

    QTest::newRow("Alt+S side") << int(Qt::Key_S) << "cmbSide";
    QTest::newRow("Alt+T stock") << int(Qt::Key_T) << "edtSymbol";
    QTest::newRow("Alt+V volume") << int(Qt::Key_V) << "edtQuantity";
    QTest::newRow("Alt+P price") << int(Qt::Key_P) << "edtPrice";
}

void AddTradeTest::accessKeysMoveFocus()
{
    QFETCH(int, key);
    QFETCH(QString, field);
    QVERIFY(openWindow("en_US"));
    // Focus starts on Send, away from all four fields, so each row proves that its key moves focus
    // to the field.
    button("btnSend")->setFocus();

    // Alt with the letter is sent to the window, which resolves the access key.
    QTest::keyClick(frmAddTrade, Qt::Key(key), Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), field);
}

void AddTradeTest::tabOrder()
{
    QVERIFY(openWindow("en_US"));
    // Starting from Close, six Tabs go once round the whole cycle and come back to Close.
    button("btnClose")->setFocus();

    QStringList visited;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // In the cycle, Stock comes before Side, and Send follows Close.
    QCOMPARE(visited, QStringList({"btnSend", "edtSymbol", "cmbSide", "edtQuantity", "edtPrice", "btnClose"}));
}

void AddTradeTest::sideAndValueReadAsTheyChange()
{
    QVERIFY(openWindow("en_US"));
    auto* cmbSide = frmAddTrade->findChild<QComboBox*>(QStringLiteral("cmbSide"));
    // The interfaces a screen reader would query for the combo box and the value label.
    QAccessibleInterface* side = QAccessible::queryAccessibleInterface(cmbSide);
    QAccessibleInterface* value
        = QAccessible::queryAccessibleInterface(frmAddTrade->findChild<QLabel*>(QStringLiteral("ValLabel")));
    QCOMPARE(side->text(QAccessible::Value), QStringLiteral("BUY"));
    QCOMPARE(value->text(QAccessible::Description), QStringLiteral("0.00"));

    cmbSide->setFocus();
    // Down on the closed combo box moves it from BUY to SELL.
    QTest::keyClick(cmbSide, Qt::Key_Down);
    typeInto("edtQuantity", QStringLiteral("1000"));
    typeInto("edtPrice", QStringLiteral("12.5"));

    QCOMPARE(side->text(QAccessible::Name), QStringLiteral("Side"));
    QCOMPARE(side->text(QAccessible::Value), QStringLiteral("SELL"));
    QCOMPARE(value->text(QAccessible::Name), QStringLiteral("Value"));
    // The value is given as the description, with the en_US group separator: 1000 × 12.5 =
    // 12,500.00.
    QCOMPARE(value->text(QAccessible::Description), QStringLiteral("12,500.00"));
    // The list of sides is the combo box's child, as a screen reader expects.
    QCOMPARE(side->childCount(), 1);
    // The one child is the popup list view, and it reports itself at index 0.
    QCOMPARE(side->child(0)->object(), cmbSide->view());
    QCOMPARE(side->indexOfChild(side->child(0)), 0);
    // A screen reader opens and closes the list through the combo box's action.
    side->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(cmbSide->view()->isVisible());
    side->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(!cmbSide->view()->isVisible());
}

void AddTradeTest::stockIsUpperCase()
{
    QVERIFY(openWindow("en_US"));
    // Typed lower-case letters and a pasted lower-case text both come out upper case; the dot is
    // kept.
    typeInto("edtSymbol", QStringLiteral("ab"));
    QApplication::clipboard()->setText(QStringLiteral("c.d"));
    QTest::keyClick(edit("edtSymbol"), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit("edtSymbol")->text(), QStringLiteral("ABC.D"));
}

void AddTradeTest::stockRefusesControlCharacters_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("kept");

    // Typed and input-method entry both drop the 0x01 byte. A paste drops the control bytes but
    // keeps the text between them, so its tag=value pieces join the stock name instead of becoming
    // fields (see pastedControlCharactersNeverReachTheWire).
    QTest::newRow("typed") << int(Entry::Typed)
                           << QStringLiteral("ab\x01"
                                             "c")
                           << QStringLiteral("ABC");
    QTest::newRow("input method") << int(Entry::InputMethod)
                                  << QStringLiteral("ab\x01"
                                                    "c")
                                  << QStringLiteral("ABC");
    QTest::newRow("pasted") << int(Entry::Pasted)
                            << QStringLiteral("abc\x01"
                                              "31=0.01\x01"
                                              "54=1")
                            << QStringLiteral("ABC31=0.0154=1");
    // Tab, newline and 0x1F are all dropped; only the letters remain, upper-cased.
    QTest::newRow("inserted") << int(Entry::Inserted) << QStringLiteral("\tab\nc\x1F") << QStringLiteral("ABC");
}

void AddTradeTest::stockRefusesControlCharacters()
{
    QFETCH(int, entry);
    QFETCH(QString, entered);
    QFETCH(QString, kept);
    QVERIFY(openWindow("en_US"));
    edit("edtSymbol")->setFocus();

    // enterText sends the text down the entry path the row chose.
    enterText(edit("edtSymbol"), Entry(entry), entered);

    QCOMPARE(edit("edtSymbol")->text(), kept);
}

void AddTradeTest::pasteInsideStockKeepsTheCursorBehindIt()
{
    QVERIFY(openWindow("en_US"));
    QLineEdit* edtSymbol = edit("edtSymbol");
    edtSymbol->setText(QStringLiteral("ab"));
    edtSymbol->setFocus();
    // The cursor sits between the two letters; setText gives ab, shown as AB.
    edtSymbol->setCursorPosition(1);

    enterText(edtSymbol, Entry::Pasted,
        QStringLiteral("\x01"
                       "c\x01"
                       "d\x01"));

    // The pasted c and d go in at the cursor, between A and B, upper-cased and without the 0x01
    // bytes.
    QCOMPARE(edtSymbol->text(), QStringLiteral("ACDB"));
    // Position 3 is just past the D: the dropped control bytes do not count, so the cursor ends
    // after what was actually inserted.
    QCOMPARE(edtSymbol->cursorPosition(), 3);
}

void AddTradeTest::keyFilters_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("admitted");

    struct Row {
        const char* locale;
        const char* field;
        const char* key;
        bool admitted;
    };
    // Volume takes digits only, in every locale listed. Price takes the locale's decimal
    // separator: '.' for en_US and de_CH, ',' for de_DE and fr_FR. The other separator, e and +
    // are refused, so exponent notation cannot be typed.
    const Row rows[] = {
        {"en_US", "edtQuantity", "7", true},
        {"en_US", "edtQuantity", "0", true},
        {"en_US", "edtQuantity", ".", false},
        {"en_US", "edtQuantity", "-", false},
        {"en_US", "edtQuantity", "a", false},
        {"en_US", "edtQuantity", " ", false},
        {"de_DE", "edtQuantity", ",", false},
        {"en_US", "edtPrice", "9", true},
        {"en_US", "edtPrice", ".", true},
        {"en_US", "edtPrice", ",", false},
        {"en_US", "edtPrice", "e", false},
        {"en_US", "edtPrice", "+", false},
        {"de_DE", "edtPrice", ",", true},
        {"de_DE", "edtPrice", ".", false},
        {"fr_FR", "edtPrice", ",", true},
        {"de_CH", "edtPrice", ".", true},
    };
    for (const Row& row : rows)
        QTest::addRow("%s %s '%s'", row.locale, row.field, row.key)
            << row.locale << row.field << row.key << row.admitted;
}

void AddTradeTest::keyFilters()
{
    QFETCH(QString, locale);
    QFETCH(QString, field);
    QFETCH(QString, key);
    QFETCH(bool, admitted);
    QVERIFY(openWindow(qPrintable(locale)));
    QLineEdit* edit = this->edit(qPrintable(field));
    // Each key goes in at the end of the text 1; admitted means the text becomes 1 followed by the
    // key, otherwise it stays 1.
    edit->setText(QStringLiteral("1"));
    edit->setFocus();
    edit->end(false);

    QTest::keyClicks(edit, key);
    QCOMPARE(edit->text(), admitted ? "1" + key : QStringLiteral("1"));
}

void AddTradeTest::editingKeysAndShortcutsPass()
{
    QVERIFY(openWindow("en_US"));
    typeInto("edtQuantity", QStringLiteral("123"));
    QLineEdit* edtQuantity = edit("edtQuantity");

    // Left then Backspace deletes the 2 in 123; Delete then removes the 3 that is now after the
    // cursor, leaving 1.
    QTest::keyClick(edtQuantity, Qt::Key_Left);
    QTest::keyClick(edtQuantity, Qt::Key_Backspace);
    QCOMPARE(edtQuantity->text(), QStringLiteral("13"));
    QTest::keyClick(edtQuantity, Qt::Key_Delete);
    QCOMPARE(edtQuantity->text(), QStringLiteral("1"));

    QApplication::clipboard()->setText(QStringLiteral("45"));
    // Ctrl+V pastes the digits at the cursor, giving 145: the shortcut passes the key filter.
    QTest::keyClick(edtQuantity, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edtQuantity->text(), QStringLiteral("145"));
    QVERIFY(m_recorder->errors().isEmpty());
}

void AddTradeTest::pastedTextIsExaminedWhenConverted()
{
    QVERIFY(openWindow("en_US"));
    typeInto("edtQuantity", QStringLiteral("5"));
    typeInto("edtPrice", QStringLiteral("2"));
    QCOMPARE(value(), QStringLiteral("10.00"));

    // The paste gets past the en_US key filter, so the field keeps 1,5. Conversion then reports it
    // and the value stays 5 × 2 = 10.00.
    QApplication::clipboard()->setText(QStringLiteral("1,5"));
    edit("edtPrice")->selectAll();
    QTest::keyClick(edit("edtPrice"), Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(edit("edtPrice")->text(), QStringLiteral("1,5"));
    QCOMPARE(m_recorder->errors(), QStringList{"'1,5' is not a valid floating point value"});
    QCOMPARE(value(), QStringLiteral("10.00"));
}

void AddTradeTest::inputMethodTextIsFiltered()
{
    QVERIFY(openWindow("en_US"));
    QLineEdit* edtQuantity = edit("edtQuantity");
    edtQuantity->setFocus();

    QInputMethodEvent commit;
    // The committed 4x2 goes through the same filter as typed keys, so only 42 remains.
    commit.setCommitString(QStringLiteral("4x2"));
    QApplication::sendEvent(edtQuantity, &commit);
    QCOMPARE(edtQuantity->text(), QStringLiteral("42"));
}

void AddTradeTest::valueWhileTyping_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("volume");
    // Empty: the price as the window opens.
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("value");

    // The value shows at least two decimals and more when it needs them. 1234567 × 1.001 =
    // 1,235,801.567 keeps three places, and 1 × 0.123456789 is rounded to 0.1234568.
    QTest::newRow("en_US 1000 x 12.5") << "en_US"
                                       << "1000"
                                       << "12.5"
                                       << "12,500.00";
    QTest::newRow("de_DE 1000 x 12,5") << "de_DE"
                                       << "1000"
                                       << "12,5"
                                       << "12.500,00";
    QTest::newRow("en_US 1 x 0.123456789") << "en_US"
                                           << "1"
                                           << "0.123456789"
                                           << "0.1234568";
    QTest::newRow("de_DE 1 x 0,123456789") << "de_DE"
                                           << "1"
                                           << "0,123456789"
                                           << "0,1234568";
    QTest::newRow("en_US 3 x 0.5") << "en_US"
                                   << "3"
                                   << "0.5"
                                   << "1.50";
    QTest::newRow("de_DE 3 x 0,5") << "de_DE"
                                   << "3"
                                   << "0,5"
                                   << "1,50";
    QTest::newRow("en_US 1234567 x 1.001") << "en_US"
                                           << "1234567"
                                           << "1.001"
                                           << "1,235,801.567";
    // Only the volume is typed, so the opening price of 0 gives 7 × 0 = 0.00.
    QTest::newRow("en_US first digit x opening price") << "en_US"
                                                       << "7"
                                                       << ""
                                                       << "0.00";
    QTest::newRow("de_DE first digit x opening price") << "de_DE"
                                                       << "7"
                                                       << ""
                                                       << "0,00";
}

void AddTradeTest::valueWhileTyping()
{
    QFETCH(QString, locale);
    QFETCH(QString, volume);
    QFETCH(QString, price);
    QFETCH(QString, value);
    QVERIFY(openWindow(qPrintable(locale)));

    typeInto("edtQuantity", volume);
    if (!price.isEmpty())
        typeInto("edtPrice", price);

    QCOMPARE(this->value(), value);
    // No row may raise an error while typing.
    QCOMPARE(m_recorder->errors(), QStringList());
}

void AddTradeTest::typingErrorsKeepTheValue_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("value");

    // Backspace after the 5 empties the volume. The empty text is reported as not a number, and
    // the value stays at the earlier 5 × 2 = 10.00.
    QTest::newRow("en_US volume emptied by Backspace") << "en_US"
                                                       << "edtQuantity"
                                                       << "\b"
                                                       << "'' is not a valid floating point value"
                                                       << "10.00";
    QTest::newRow("de_DE volume emptied by Backspace") << "de_DE"
                                                       << "edtQuantity"
                                                       << "\b"
                                                       << "'' is not a valid floating point value"
                                                       << "10,00";
    // Typing .2.3 after the 2 passes through 2.2, the last text that converts, so the value stays
    // at 5 × 2.2 = 11.00 while 2.2.3 is reported.
    QTest::newRow("en_US price 2.2.3") << "en_US"
                                       << "edtPrice"
                                       << ".2.3"
                                       << "'2.2.3' is not a valid floating point value"
                                       << "11.00";
    QTest::newRow("de_DE price 2,2,3") << "de_DE"
                                       << "edtPrice"
                                       << ",2,3"
                                       << "'2,2,3' is not a valid floating point value"
                                       << "11,00";
}

void AddTradeTest::typingErrorsKeepTheValue()
{
    QFETCH(QString, locale);
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, error);
    QFETCH(QString, value);
    QVERIFY(openWindow(qPrintable(locale)));
    // 5 and 2 give a known value, 10.00, before the row's keys.
    typeInto("edtQuantity", QStringLiteral("5"));
    typeInto("edtPrice", QStringLiteral("2"));
    QCOMPARE(m_recorder->errors(), QStringList());

    QLineEdit* edit = this->edit(qPrintable(field));
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, keys);

    // Only the last error is compared; it belongs to the final text, and earlier keys may have
    // left others.
    QVERIFY(!m_recorder->errors().isEmpty());
    QCOMPARE(m_recorder->errors().last(), error);
    QCOMPARE(this->value(), value);
}

void AddTradeTest::sendsTradeReport_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("stock");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QByteArray>("report");

    // Volume 007 goes out as 32=7 and price 12.50 as 31=12.5: the wire carries the converted
    // numbers, not the typed text. The stock abc goes out as ABC.
    QTest::newRow("en_US BUY abc 007 x 12.50")
        << "en_US"
        << "t1"
        << "BUY"
        << "abc"
        << "007"
        << "12.50" << wire("35=8|54=0|55=ABC|32=7|31=12.5|9003=t1|11=t1008KS001");
    QTest::newRow("en_US SELL XYZ 100 x 0.25")
        << "en_US"
        << "t1"
        << "SELL"
        << "XYZ"
        << "100"
        << "0.25" << wire("35=8|54=1|55=XYZ|32=100|31=0.25|9003=t1|11=t1008KS001");
    QTest::newRow("de_DE BUY abc 100 x 12,50")
        << "de_DE"
        << "t1"
        << "BUY"
        << "abc"
        << "100"
        << "12,50" << wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=t1|11=t1008KS001");
    // 100,00 goes out as 31=100, without a decimal part.
    QTest::newRow("de_DE SELL abc 5 x 100,00")
        << "de_DE"
        << "t1"
        << "SELL"
        << "abc"
        << "5"
        << "100,00" << wire("35=8|54=1|55=ABC|32=5|31=100|9003=t1|11=t1008KS001");
    // With an empty user name, tag 9003 is empty and the order id has no user prefix: 008KS001
    // instead of t1008KS001.
    QTest::newRow("en_US before any login") << "en_US"
                                            << ""
                                            << "BUY"
                                            << "ABC"
                                            << "0100"
                                            << "12.50" << wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=|11=008KS001");
}

void AddTradeTest::sendsTradeReport()
{
    QFETCH(QString, locale);
    QFETCH(QString, user);
    QFETCH(QString, side);
    QFETCH(QString, stock);
    QFETCH(QString, volume);
    QFETCH(QString, price);
    QFETCH(QByteArray, report);
    // The report takes tag 9003 and the prefix of its order id from this global user name.
    talvenor::username = user.toStdU16String();
    QVERIFY(openWindow(qPrintable(locale)));

    auto* cmbSide = frmAddTrade->findChild<QComboBox*>(QStringLiteral("cmbSide"));
    cmbSide->setCurrentIndex(cmbSide->findText(side));
    typeInto("edtSymbol", stock);
    typeInto("edtQuantity", volume);
    typeInto("edtPrice", price);
    // The texts are taken after typing, so the final check compares against what the window showed
    // when Send was clicked.
    const QStringList fields{edit("edtSymbol")->text(), edit("edtQuantity")->text(), edit("edtPrice")->text()};

    QByteArray received;
    QVERIFY(sendAndReceive(received));
    QCOMPARE(received, report);
    QCOMPARE(m_recorder->errors(), QStringList());
    // The link is no longer connected once the report has gone.
    QVERIFY(!frmMain->clientPort().connected());

    // The window stays open with its fields as they were.
    QVERIFY(frmAddTrade->isVisible());
    QCOMPARE(cmbSide->currentText(), side);
    QCOMPARE(QStringList({edit("edtSymbol")->text(), edit("edtQuantity")->text(), edit("edtPrice")->text()}), fields);
}

void AddTradeTest::pastedControlCharactersNeverReachTheWire()
{
    QVERIFY(openWindow("en_US"));
    edit("edtSymbol")->setFocus();
    enterText(edit("edtSymbol"), Entry::Pasted,
        QStringLiteral("ABC\x01"
                       "31=0.01\x01"
                       "54=1"));
    typeInto("edtQuantity", QStringLiteral("100"));
    typeInto("edtPrice", QStringLiteral("50"));

    QByteArray received;
    QVERIFY(sendAndReceive(received));
    // The pasted tags arrive inside tag 55, and side stays 54=0: the 0x01 bytes that would have
    // split them into fields of their own were dropped on paste.
    QCOMPARE(received, wire("35=8|54=0|55=ABC31=0.0154=1|32=100|31=50|9003=|11=008KS001"));
}

void AddTradeTest::sendAfterLoginCarriesTheUserName()
{
    QVERIFY(openWindow("en_US"));
    // The login window is open beside Add Trade. Typing t1 and clicking OK makes one connection to
    // the peer.
    QTest::keyClicks(frmLogin->findChild<QLineEdit*>(QStringLiteral("edtUsername")), QStringLiteral("t1"));
    QTest::mouseClick(frmLogin->findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    QVERIFY(m_peer->waitForConnections(1));
    // The peer answers with the accepted-login reply; after the client closes that connection, t1
    // is the name the next report carries.
    m_peer->reply(wire("35=LR|58=OK|9001=0|"));
    QVERIFY(m_peer->waitForClientClose(0));

    typeInto("edtSymbol", QStringLiteral("ABC"));
    typeInto("edtQuantity", QStringLiteral("100"));
    typeInto("edtPrice", QStringLiteral("12.5"));
    QByteArray received;
    QVERIFY(sendAndReceive(received));
    QCOMPARE(received, wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=t1|11=t1008KS001"));
}

void AddTradeTest::twoSendsHaveDifferentIdentifiers()
{
    talvenor::username = u"t1";
    QVERIFY(openWindow("en_US"));
    typeInto("edtSymbol", QStringLiteral("ABC"));
    typeInto("edtQuantity", QStringLiteral("1"));
    typeInto("edtPrice", QStringLiteral("12.5"));

    QByteArray first;
    QByteArray second;
    QVERIFY(sendAndReceive(first));
    QVERIFY(sendAndReceive(second));
    // The two ids differ only in their last digits, which count up per send: 001, then 002.
    QCOMPARE(clientOrderId(first), QByteArray("t1008KS001"));
    QCOMPARE(clientOrderId(second), QByteArray("t1008KS002"));
}

void AddTradeTest::sendTimeConversionErrorsSendNothing_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("error");

    // Volume must convert to a 64-bit integer. 9223372036854775808 is one past the largest signed
    // 64-bit value, so it fails, and so does 1.5.
    QTest::newRow("en_US empty volume") << "en_US"
                                        << ""
                                        << "12.5"
                                        << "'' is not a valid integer value";
    QTest::newRow("en_US volume beyond 64 bits") << "en_US"
                                                 << "9223372036854775808"
                                                 << "12.5"
                                                 << "'9223372036854775808' is not a valid integer value";
    QTest::newRow("en_US pasted volume 1.5") << "en_US"
                                             << "1.5"
                                             << "12.5"
                                             << "'1.5' is not a valid integer value";
    QTest::newRow("en_US price 1.2.3") << "en_US"
                                       << "100"
                                       << "1.2.3"
                                       << "'1.2.3' is not a valid floating point value";
    // Under de_DE the dot is not the decimal separator, so 12.5 does not convert.
    QTest::newRow("de_DE pasted price 12.5") << "de_DE"
                                             << "100"
                                             << "12.5"
                                             << "'12.5' is not a valid floating point value";
}

void AddTradeTest::sendTimeConversionErrorsSendNothing()
{
    QFETCH(QString, locale);
    QFETCH(QString, volume);
    QFETCH(QString, price);
    QFETCH(QString, error);
    QVERIFY(openWindow(qPrintable(locale)));
    fillTrade(QStringLiteral("ABC"), volume, price);
    // Errors raised while filling are cleared, so only the error from Send is compared.
    m_recorder->clear();

    QTest::mouseClick(button("btnSend"), Qt::LeftButton);

    QCOMPARE(m_recorder->errors(), QStringList{error});
    // The fields are read before the link is opened: no connection, nothing on the wire.
    QVERIFY(nothingReachedTheServer());
    // No identifier was taken for a report that was never composed.
    QCOMPARE(talvenor::CtrCross, 0);
}

void AddTradeTest::tradesTheServerWouldRefuseAreNotSent_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("stock");
    QTest::addColumn<QString>("volume");
    // Empty: the price as the window opens.
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("error");

    // Every refusal starts with this line, followed by one line per fault.
    const QString notSent = QStringLiteral("The trade was not sent.\n");
    struct Row {
        const char* name;
        const char* locale;
        const char* user;
        const char* stock;
        const char* volume;
        const char* price;
        const char* faults;
    };
    // The last row shows the order in which faults are listed: stock, volume, price, then the user
    // id. A user id that ends in a blank is refused together with the rest.
    const Row rows[] = {
        {"en_US price as the window opens", "en_US", "t1", "ABC", "100", "", "Price must be above zero."},
        {"de_DE price as the window opens", "de_DE", "t1", "ABC", "100", "", "Price must be above zero."},
        {"en_US price 0", "en_US", "t1", "ABC", "100", "0", "Price must be above zero."},
        {"en_US pasted price -12.5", "en_US", "t1", "ABC", "100", "-12.5", "Price must be above zero."},
        {"en_US volume 0", "en_US", "t1", "ABC", "0", "12.5", "Volume must be above zero."},
        {"en_US volume 000", "en_US", "t1", "ABC", "000", "12.5", "Volume must be above zero."},
        {"en_US pasted volume -5", "en_US", "t1", "ABC", "-5", "12.5", "Volume must be above zero."},
        {"en_US empty stock", "en_US", "t1", "", "100", "12.5", "Stock is empty."},
        {"en_US stock of blanks", "en_US", "t1", "   ", "100", "12.5", "Stock holds only blanks."},
        {"en_US user id ending in a blank", "en_US", "t1 ", "ABC", "100", "12.5",
            "The user id you logged in with ends in a blank, which the order server cannot match with the order "
            "identifier; log in again without it."},
        {"en_US everything wrong at once", "en_US", "t1 ", " ", "0", "0",
            "Stock holds only blanks.\nVolume must be above zero.\nPrice must be above zero.\nThe user id you logged "
            "in with ends in a blank, which the order server cannot match with the order identifier; log in again "
            "without it."},
    };
    for (const Row& row : rows)
        QTest::newRow(row.name) << row.locale << row.user << row.stock << row.volume << row.price
                                << notSent + QLatin1String(row.faults);
}

void AddTradeTest::tradesTheServerWouldRefuseAreNotSent()
{
    QFETCH(QString, locale);
    QFETCH(QString, user);
    QFETCH(QString, stock);
    QFETCH(QString, volume);
    QFETCH(QString, price);
    QFETCH(QString, error);
    talvenor::username = user.toStdU16String();
    QVERIFY(openWindow(qPrintable(locale)));
    // An empty price keeps the field's opening text, 0.00 or 0,00 depending on the locale.
    fillTrade(stock, volume, price.isEmpty() ? edit("edtPrice")->text() : price);
    const QStringList fields{edit("edtSymbol")->text(), edit("edtQuantity")->text(), edit("edtPrice")->text()};
    m_recorder->clear();

    QTest::mouseClick(button("btnSend"), Qt::LeftButton);

    QCOMPARE(m_recorder->errors(), QStringList{error});
    QVERIFY(nothingReachedTheServer());
    // The refusal comes before any report is composed, so CtrCross does not move.
    QCOMPARE(talvenor::CtrCross, 0);
    QVERIFY(frmAddTrade->isVisible());
    // The window stays open with every field as it was filled.
    QCOMPARE(QStringList({edit("edtSymbol")->text(), edit("edtQuantity")->text(), edit("edtPrice")->text()}), fields);
}

void AddTradeTest::oneGestureSendsOneTrade_data()
{
    QTest::addColumn<QList<int>>("presses");
    QTest::addColumn<int>("trades");

    // The double-click interval is pinned at 400 ms.
    QTest::newRow("double-click, presses 80 ms apart") << QList<int>{0, 80} << 1;
    QTest::newRow("triple click") << QList<int>{0, 80, 160} << 1;
    QTest::newRow("second press 1 ms inside the interval") << QList<int>{0, 399} << 1;
    QTest::newRow("second press at the interval") << QList<int>{0, 400} << 2;
    QTest::newRow("two presses a second apart") << QList<int>{0, 1000} << 2;
    QTest::newRow("double-click, then a press a second later") << QList<int>{0, 80, 1000} << 2;
}

void AddTradeTest::oneGestureSendsOneTrade()
{
    QFETCH(QList<int>, presses);
    QFETCH(int, trades);
    // Pinned so the rows' timings do not depend on the desktop's setting; cleanup undoes it.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(400);
    talvenor::username = u"t1";
    QVERIFY(openWindow("en_US"));
    fillTrade(QStringLiteral("ABC"), QStringLiteral("100"), QStringLiteral("12.5"));
    // Later than any event so far, so that no press makes a double-click with an earlier one.
    const int start = QTest::lastMouseTimestamp + 10 * QTest::mouseDoubleClickInterval;

    for (const int press : presses)
        pressSendAt(start + press);

    // Waits for the expected number of connections and for the last one to close. It then
    // processes events, so a connection from a stray extra press would show up in the size check.
    QVERIFY(m_peer->waitForConnections(std::size_t(trades)));
    QVERIFY(m_peer->waitForClientClose(std::size_t(trades - 1)));
    QCoreApplication::processEvents();
    QCOMPARE(m_peer->connections().size(), std::size_t(trades));
    for (int i = 0; i < trades; ++i)
        QCOMPARE(m_peer->connections()[std::size_t(i)].received,
            wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=t1|11=t1008KS00") + QByteArray::number(i + 1));
    QCOMPARE(m_recorder->errors(), QStringList());
}

void AddTradeTest::inputDuringASlowConnectIsDropped()
{
    talvenor::username = u"t1";
    QVERIFY(openWindow("en_US"));
    fillTrade(QStringLiteral("ABC"), QStringLiteral("100"), QStringLiteral("12.5"));
    // A peer that starts accepting only when told to, so the client's connect stays pending until
    // the timer below fires.
    LoopbackPeer late(LoopbackPeer::Accepting::Late);
    frmMain->clientPort().setRemotePort(late.port());
    QPushButton* btnSend = button("btnSend");

    bool busy = false;
    // Fires while the click below is still waiting on its connect. It records whether the wait
    // cursor is shown, tries a click, a double-click and Space on Send, and only then lets the
    // peer accept.
    QTimer::singleShot(50, frmAddTrade, [&] {
        busy = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QTest::mouseClick(btnSend, Qt::LeftButton);
        QTest::mouseDClick(frmAddTrade->windowHandle(), Qt::LeftButton, Qt::NoModifier,
            btnSend->mapTo(frmAddTrade, btnSend->rect().center()));
        QTest::keyClick(btnSend, Qt::Key_Space);
        late.startAccepting();
    });
    QTest::mouseClick(btnSend, Qt::LeftButton);

    // The wait cursor was shown during the connect.
    QVERIFY(busy);
    QVERIFY(late.waitForConnections(1));
    QVERIFY(late.waitForClientClose(0));
    QCoreApplication::processEvents();
    QCOMPARE(late.connections().size(), std::size_t(1));
    QCOMPARE(late.connections()[0].received, wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=t1|11=t1008KS001"));
    // Exactly one report was composed; none of the input during the connect produced a second one.
    QCOMPARE(talvenor::CtrCross, 1);
    QCOMPARE(m_recorder->errors(), QStringList());
    // The default peer got nothing, because the port was switched to late before the send.
    QVERIFY(m_peer->connections().empty());
}

void AddTradeTest::serverNotListening()
{
    QVERIFY(openWindow("en_US"));
    typeInto("edtSymbol", QStringLiteral("ABC"));
    typeInto("edtQuantity", QStringLiteral("100"));
    typeInto("edtPrice", QStringLiteral("12.5"));
    // A port with nothing listening on it, held for the length of the test.
    const RefusingPort refusing;
    const quint16 port = refusing.port();
    frmMain->clientPort().setRemotePort(port);

    QTest::mouseClick(button("btnSend"), Qt::LeftButton);

    QCOMPARE(m_recorder->errors().size(), 1);
    // The single error names the port that could not be reached.
    QVERIFY(m_recorder->errors().first().contains(QString::number(port)));
    QCOMPARE(talvenor::CtrCross, 0);
    QVERIFY(m_peer->connections().empty());
    QVERIFY(!frmMain->clientPort().connected());
    QVERIFY(frmAddTrade->isVisible());
}

void AddTradeTest::escapeClosesAndContentsStay()
{
    QVERIFY(openWindow("en_US"));
    auto* cmbSide = frmAddTrade->findChild<QComboBox*>(QStringLiteral("cmbSide"));
    cmbSide->setCurrentIndex(1);
    typeInto("edtSymbol", QStringLiteral("ABC"));
    typeInto("edtQuantity", QStringLiteral("1000"));
    typeInto("edtPrice", QStringLiteral("12.5"));

    // Escape hides the window without losing anything; the reopened window shows the same side,
    // texts and value.
    QTest::keyClick(edit("edtPrice"), Qt::Key_Escape);
    QVERIFY(!frmAddTrade->isVisible());

    QTest::mouseClick(frmMain->findChild<QPushButton*>(QStringLiteral("btnAddTrade")), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(frmAddTrade));
    QCOMPARE(cmbSide->currentText(), QStringLiteral("SELL"));
    QCOMPARE(edit("edtSymbol")->text(), QStringLiteral("ABC"));
    QCOMPARE(edit("edtQuantity")->text(), QStringLiteral("1000"));
    QCOMPARE(edit("edtPrice")->text(), QStringLiteral("12.5"));
    // The value after reopening is still SELL 1000 × 12.5 = 12,500.00.
    QCOMPARE(value(), QStringLiteral("12,500.00"));
}

// QTEST_MAIN sets up a full application object, which these widget tests need.
QTEST_MAIN(AddTradeTest)
#include "addtrade_test.moc"
