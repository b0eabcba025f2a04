/*
 * Checks the application's start-up through the forms frmMain, frmLogin and frmAddTrade. init()
 * calls startUp() and waits until the main and login windows are shown and the login window is
 * active. cleanup() calls shutDown(), clears the stored user name and requires that no top-level
 * widget is left. Between them, each test reads geometry, tab chains, accessible names, fonts and
 * the trades grid, or sends keys and clicks. m_recorder is made afresh for each test, and tests
 * read its errors() to require that none were reported.
 */
#include "protocol/username.h"
#include "ui/addtrade.h"
#include "ui/login.h"
#include "ui/mainwindow.h"
#include "ui/serverlink.h"
#include "ui/startup.h"
#include "uitestsupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <optional>

// Start-up, the layout of the main and login windows, what assistive technology reads of the
// three windows, and how the run ends.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpShowsLoginAboveMainWindow();
    void layout_data();
    void layout();
    void tabOrder_data();
    void tabOrder();
    void tabLeavesTheTradesGrid();
    void controlsAreNamedForAssistiveTechnology_data();
    void controlsAreNamedForAssistiveTechnology();
    void everyFocusableControlHasAName();
    void everyControlUsesTheFormFont();
    void windowsAreCentredOnTheScreen();
    void tradesGridShowsOnlyItsHeader();
    void typingIntoTheGridWritesNothing_data();
    void typingIntoTheGridWritesNothing();
    void passwordIsShownAsStars();
    void enterAndEscDoNothingOnTheLoginWindow_data();
    void enterAndEscDoNothingOnTheLoginWindow();
    void closingTheLoginWindowOnlyHidesIt();
    void runEnds_data();
    void runEnds();

private:
    // Held in an optional so init() can create one per test and cleanup() can drop it.
    std::optional<MessageRecorder> m_recorder;
};

void StartupTest::init()
{
    // Created before startUp(), so it already exists while start-up runs.
    m_recorder.emplace();
    startUp();
    QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    QVERIFY(QTest::qWaitForWindowExposed(frmLogin));
    QVERIFY(QTest::qWaitForWindowActive(frmLogin));
}

void StartupTest::cleanup()
{
    shutDown();
    m_recorder.reset();
    // The user name is cleared so the next test starts from an empty one, which several tests
    // compare against.
    talvenor::username.clear();
    // shutDown() must leave no top-level widget behind, or the next init() would start beside the
    // old windows.
    QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{});
}

void StartupTest::startUpShowsLoginAboveMainWindow()
{
    QVERIFY(frmMain->isWindow());
    QVERIFY(frmMain->isVisible());
    QCOMPARE(frmLogin->parentWidget(), frmMain);
    QVERIFY(frmLogin->isWindow());
    QVERIFY(frmLogin->isVisible());
    // The trader types the user id at once.
    QCOMPARE(QApplication::activeWindow(), frmLogin);
    // Focus starts in the user id field.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("edtUsername"));
    QCOMPARE(frmLogin->windowModality(), Qt::NonModal);
    QVERIFY(frmMain->isEnabled());
    QCOMPARE(frmAddTrade->parentWidget(), frmMain);
    QVERIFY(!frmAddTrade->isVisible());
    QCOMPARE(frmMain->clientPort().remoteHost(), QStringLiteral("127.0.0.1"));
}

void StartupTest::layout_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QPoint>("position");
    // An empty size leaves the size to the caption, as for labels.
    QTest::addColumn<QSize>("size");

    // Rows are named "window.member", for example "frmLogin.btnOk". An empty member means the
    // window itself, whose caption is its title.
    auto row = [](const char* windowName, const char* member, const char* caption, QPoint position, QSize size) {
        QTest::addRow("%s.%s", windowName, member) << QString::fromLatin1(windowName) << QString::fromLatin1(member)
                                                   << QString::fromLatin1(caption) << position << size;
    };
    row("frmMain", "", "Talvenor", {}, {707, 470});
    row("frmMain", "TradesGrid", "", {-1, 56}, {710, 417});
    row("frmMain", "btnViewTrader", "View Traders", {624, 25}, {75, 25});
    row("frmMain", "btnAddTrade", "Add Trade", {4, 25}, {75, 25});
    row("frmMain", "btnEditTrade", "Edit Trade", {82, 25}, {75, 25});
    row("frmLogin", "", "Login", {}, {300, 144});
    row("frmLogin", "UserIDLbl", "USER ID:", {35, 25}, {});
    row("frmLogin", "PasswordLbl", "PASSWORD:", {35, 51}, {});
    row("frmLogin", "Shape1", "", {10, 88}, {272, 1});
    row("frmLogin", "edtUsername", "", {125, 22}, {126, 19});
    row("frmLogin", "edtPassword", "", {125, 48}, {126, 19});
    row("frmLogin", "btnOk", "OK", {202, 97}, {80, 22});
    row("frmLogin", "btnCancel", "Cancel", {115, 97}, {80, 22});
}

void StartupTest::layout()
{
    QFETCH(QString, windowName);
    QFETCH(QString, member);
    QFETCH(QString, caption);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);

    QWidget* form = formNamed(windowName);
    // For the window itself, only the title and size are checked.
    if (member.isEmpty()) {
        QCOMPARE(form->windowTitle(), caption);
        QCOMPARE(form->size(), size);
        return;
    }
    auto* widget = form->findChild<QWidget*>(member);
    QVERIFY(widget);
    QCOMPARE(widget->pos(), position);
    // The default QSize() is invalid, so rows that give no size skip this check.
    if (size.isValid())
        QCOMPARE(widget->size(), size);
    // The caption is checked only for buttons, labels and line edits. The grid and the separator
    // line have no caption check.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), caption);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), caption);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        QCOMPARE(edit->text(), caption);
}

void StartupTest::tabOrder_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QStringList>("order");

    QTest::newRow("main window") << QStringLiteral("frmMain")
                                 << QStringList{"TradesGrid", "btnViewTrader", "btnAddTrade", "btnEditTrade"};
    QTest::newRow("login window") << QStringLiteral("frmLogin")
                                  << QStringList{"edtUsername", "edtPassword", "btnOk", "btnCancel"};
}

void StartupTest::tabOrder()
{
    QFETCH(QString, windowName);
    QFETCH(QStringList, order);

    // The chain Tab follows: every widget that takes focus by Tab, from the first one round.
    QWidget* first = formNamed(windowName)->findChild<QWidget*>(order.first());
    QStringList chain{first->objectName()};
    // Follows the focus chain round until it comes back to the first widget. It keeps only widgets
    // that take focus by Tab and are visible within the form, so hidden or click-only widgets are
    // not listed.
    for (QWidget* next = first->nextInFocusChain(); next != first; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(formNamed(windowName)))
            chain.append(next->objectName());
    }
    QCOMPARE(chain, order);
}

void StartupTest::tabLeavesTheTradesGrid()
{
    frmMain->activateWindow();
    // The main window counts as active while its own login window is; wait for the main window itself.
    QTRY_COMPARE(QApplication::activeWindow(), frmMain);
    auto* grid = frmMain->findChild<QTableWidget*>(QStringLiteral("TradesGrid"));
    grid->setFocus();
    // Column 1, because column 0 is hidden. After Tab and Backtab the grid must get focus back
    // with the same column current.
    grid->setCurrentCell(0, 1);

    // Tab must leave the grid rather than move to the next cell.
    QTest::keyClick(grid, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("btnViewTrader"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(grid->currentColumn(), 1);
}

void StartupTest::controlsAreNamedForAssistiveTechnology_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");

    struct Row {
        const char* window;
        const char* control;
        QAccessible::Role role;
        const char* name;
    };
    const Row rows[] = {
        {"frmMain", "TradesGrid", QAccessible::Table, "Trades"},
        {"frmMain", "btnViewTrader", QAccessible::Button, "View Traders"},
        {"frmMain", "btnAddTrade", QAccessible::Button, "Add Trade"},
        {"frmMain", "btnEditTrade", QAccessible::Button, "Edit Trade"},
        {"frmLogin", "edtUsername", QAccessible::EditableText, "USER ID:"},
        {"frmLogin", "edtPassword", QAccessible::EditableText, "PASSWORD:"},
        {"frmLogin", "btnOk", QAccessible::Button, "OK"},
        {"frmLogin", "btnCancel", QAccessible::Button, "Cancel"},
        {"frmAddTrade", "btnClose", QAccessible::Button, "Close"},
        {"frmAddTrade", "btnSend", QAccessible::Button, "Send"},
        {"frmAddTrade", "edtSymbol", QAccessible::EditableText, "Stock"},
        {"frmAddTrade", "cmbSide", QAccessible::ComboBox, "Side"},
        {"frmAddTrade", "edtQuantity", QAccessible::EditableText, "Volume"},
        {"frmAddTrade", "edtPrice", QAccessible::EditableText, "Price"},
        {"frmAddTrade", "ValLabel", QAccessible::StaticText, "Value"},
    };
    // Rows are named "window control", for example "frmMain TradesGrid". The role goes through the
    // table as an int and is compared as one.
    for (const Row& row : rows)
        QTest::addRow("%s %s", row.window, row.control) << row.window << row.control << int(row.role) << row.name;
}

void StartupTest::controlsAreNamedForAssistiveTechnology()
{
    QFETCH(QString, windowName);
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);

    QAccessibleInterface* accessible
        = QAccessible::queryAccessibleInterface(formNamed(windowName)->findChild<QWidget*>(control));
    QVERIFY(accessible);
    QCOMPARE(int(accessible->role()), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void StartupTest::everyFocusableControlHasAName()
{
    for (const QString windowName : {"frmMain", "frmLogin", "frmAddTrade"}) {
        for (QWidget* control : formNamed(windowName)->findChildren<QWidget*>()) {
            // Skips controls not reached by Tab, child windows, and controls of another window.
            // frmLogin's controls are also children of frmMain, but their window() is frmLogin.
            if (!(control->focusPolicy() & Qt::TabFocus) || control->isWindow()
                || control->window() != formNamed(windowName))
                continue;
            const QString name = QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(windowName + ' ' + control->objectName()));
        }
    }
}

void StartupTest::everyControlUsesTheFormFont()
{
    for (QWidget* form : {static_cast<QWidget*>(frmMain), static_cast<QWidget*>(frmLogin)}) {
        QCOMPARE(form->font().families().value(0), QStringLiteral("Tahoma"));
        QCOMPARE(form->font().pointSize(), 8);
        // Where Tahoma is absent the face put in its place is a sans-serif one.
        QVERIFY(!QFontInfo(form->font()).fixedPitch());
        // Only direct children are checked. The child window frmLogin is skipped here because it
        // has its own turn in the outer loop.
        for (const auto* control : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!control->isWindow())
                QVERIFY2(control->font().pointSize() == 8, qPrintable(control->objectName()));
        }
    }
}

void StartupTest::windowsAreCentredOnTheScreen()
{
    for (QWidget* form : {static_cast<QWidget*>(frmMain), static_cast<QWidget*>(frmLogin)}) {
        // Allows one pixel of rounding: a 707-pixel-wide window cannot sit exactly centred.
        const QPoint offset = form->geometry().center() - form->screen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 1, qPrintable(form->objectName()));
    }
}

void StartupTest::tradesGridShowsOnlyItsHeader()
{
    auto* grid = frmMain->findChild<QTableWidget*>(QStringLiteral("TradesGrid"));
    // The first column has no header text. It must be hidden with width 0, and each other column
    // is 86 wide.
    const QStringList headers{QString(), QStringLiteral("TRADE ID"), QStringLiteral("DATE"), QStringLiteral("SIDE"),
        QStringLiteral("SYMBOL"), QStringLiteral("VOLUME"), QStringLiteral("PRICE"), QStringLiteral("VALUE"),
        QStringLiteral("TRADER")};

    QCOMPARE(grid->columnCount(), headers.size());
    for (int column = 0; column < grid->columnCount(); ++column) {
        QCOMPARE(grid->horizontalHeaderItem(column)->text(), headers[column]);
        QCOMPARE(grid->columnWidth(column), column == 0 ? 0 : 86);
    }
    QVERIFY(grid->isColumnHidden(0));
    QCOMPARE(grid->horizontalHeader()->height(), 22);
    // 19 rows that hold no items at all.
    QCOMPARE(grid->rowCount(), 19);
    for (int row = 0; row < grid->rowCount(); ++row)
        for (int column = 0; column < grid->columnCount(); ++column)
            QVERIFY(!grid->item(row, column));
    QVERIFY(grid->horizontalScrollBar()->isVisible());
    QVERIFY(grid->verticalScrollBar()->isVisible());
}

void StartupTest::typingIntoTheGridWritesNothing_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("typing on a cell") << QStringLiteral("type");
    QTest::newRow("F2, then typing") << QStringLiteral("F2");
    QTest::newRow("double click, then typing") << QStringLiteral("double click");
}

void StartupTest::typingIntoTheGridWritesNothing()
{
    QFETCH(QString, how);
    auto* grid = frmMain->findChild<QTableWidget*>(QStringLiteral("TradesGrid"));
    frmMain->activateWindow();
    // The main window counts as active while its own login window is; wait for the main window itself.
    QTRY_COMPARE(QApplication::activeWindow(), frmMain);
    grid->setFocus();
    // A cell past the hidden first column, so an editor, if one opened, would be on a visible
    // cell.
    grid->setCurrentCell(2, 3);
    QWidget* cells = grid->viewport();

    if (how == QLatin1String("F2"))
        QTest::keyClick(grid, Qt::Key_F2);
    if (how == QLatin1String("double click")) {
        // Double-clicks the centre of cell (2, 3) in the viewport's coordinates.
        const QPoint centre = grid->visualRect(grid->model()->index(2, 3)).center();
        QTest::mouseDClick(cells, Qt::LeftButton, {}, centre);
    }
    // Each key goes to whatever has the focus then: the grid, or a cell editor it opened. The
    // editor hands its text to the grid through the event loop.
    for (const QChar key : QStringLiteral("x1"))
        QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
    // Return would commit an open editor's text to the cell.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Lets a committed edit reach the grid before the cells are checked.
    QCoreApplication::processEvents();

    for (int row = 0; row < grid->rowCount(); ++row)
        for (int column = 0; column < grid->columnCount(); ++column)
            QVERIFY2(!grid->item(row, column), qPrintable(QStringLiteral("cell %1, %2").arg(row).arg(column)));
    QCOMPARE(grid->rowCount(), 19);
}

void StartupTest::passwordIsShownAsStars()
{
    auto* edtPassword = frmLogin->findChild<QLineEdit*>(QStringLiteral("edtPassword"));
    QTest::keyClicks(edtPassword, QStringLiteral("pw 1"));

    QCOMPARE(edtPassword->text(), QStringLiteral("pw 1"));
    QCOMPARE(edtPassword->displayText(), QStringLiteral("****"));
}

void StartupTest::enterAndEscDoNothingOnTheLoginWindow_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");

    for (const char* focus : {"edtUsername", "edtPassword", "btnOk", "btnCancel"}) {
        QTest::addRow("Return in %s", focus) << QString::fromLatin1(focus) << int(Qt::Key_Return);
        QTest::addRow("Enter in %s", focus) << QString::fromLatin1(focus) << int(Qt::Key_Enter);
        QTest::addRow("Esc in %s", focus) << QString::fromLatin1(focus) << int(Qt::Key_Escape);
    }
}

void StartupTest::enterAndEscDoNothingOnTheLoginWindow()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    // OK would try this port and report that nobody listens.
    frmMain->clientPort().setRemotePort(1);
    QTest::keyClicks(frmLogin->findChild<QLineEdit*>(QStringLiteral("edtUsername")), QStringLiteral("u1"));

    // Each row sends one of Return, Enter or Esc to one of the four login controls.
    QTest::keyClick(frmLogin->findChild<QWidget*>(focus), Qt::Key(key));

    // No login took place, and no error was reported.
    QCOMPARE(talvenor::username, u"");
    QCOMPARE(m_recorder->errors(), QStringList{});
    QVERIFY(frmLogin->isVisible());
    QVERIFY(frmMain->isVisible());
}

void StartupTest::closingTheLoginWindowOnlyHidesIt()
{
    // A QPointer turns null if its widget is deleted, so it shows whether the window outlived
    // close().
    const QPointer<QWidget> login = frmLogin;

    QVERIFY(frmLogin->close());

    QVERIFY(login);
    QVERIFY(!frmLogin->isVisible());
    QVERIFY(frmMain->isVisible());
    QCOMPARE(talvenor::username, u"");
}

void StartupTest::runEnds_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("Cancel on the login window") << QStringLiteral("cancel");
    QTest::newRow("Cancel while a login is pending") << QStringLiteral("cancel pending");
    QTest::newRow("closing the main window") << QStringLiteral("close main");
    QTest::newRow("closing the main window after the login window") << QStringLiteral("close login, then main");
}

void StartupTest::runEnds()
{
    QFETCH(QString, how);
    LoopbackPeer peer;
    frmMain->clientPort().setRemotePort(peer.port());
    auto* btnCancel = frmLogin->findChild<QAbstractButton*>(QStringLiteral("btnCancel"));
    auto* btnOk = frmLogin->findChild<QAbstractButton*>(QStringLiteral("btnOk"));

    // A zero-delay timer, so these actions run inside the QApplication::exec() below.
    QTimer::singleShot(0, frmMain, [&] {
        if (how == QLatin1String("cancel")) {
            QTest::mouseClick(btnCancel, Qt::LeftButton);
        } else if (how == QLatin1String("cancel pending")) {
            QTest::mouseClick(btnOk, Qt::LeftButton);
            // OK starts a login against the peer, and Cancel comes while that login is still
            // pending.
            QTest::mouseClick(btnCancel, Qt::LeftButton);
        } else if (how == QLatin1String("close main")) {
            frmMain->close();
        } else {
            frmLogin->close();
            frmMain->close();
        }
    });
    // Only reached when nothing ends the run.
    QTimer timeout;
    timeout.setSingleShot(true);
    // exit(1) makes exec() return 1, which fails the comparison below.
    connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    timeout.start(5000);

    // Returns 0 only when the run ends by itself before the five-second timeout.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!frmLogin->isVisible());
    QVERIFY(!frmMain->isVisible());
    QCOMPARE(m_recorder->errors(), QStringList{});
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
