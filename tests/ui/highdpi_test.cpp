/*
 * Checks, at whatever scale factor the run is given, that the main, login and Add Trade windows
 * open inside the screen's available area and that the separator widgets in the login and Add
 * Trade windows leave painted pixels. Before each test function, init starts the program and opens
 * the Add Trade window, so all three windows are exposed before a data row runs. Afterwards,
 * cleanup shuts the program down, then requires that no errors were recorded and no top-level
 * widget is left. Rows name each window by object name and look it up through formNamed.
 */
#include "ui/addtrade.h"
#include "ui/login.h"
#include "ui/mainwindow.h"
#include "ui/startup.h"
#include "uitestsupport.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <initializer_list>
#include <optional>

// The windows on a 1280 x 1024 screen at the scale factor the run is given (QT_SCALE_FACTOR): each
// one is placed where it can be seen, and its separator line is drawn.
class HighDpiTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowsStayOnTheScreen_data();
    void windowsStayOnTheScreen();
    void separatorLinesStayVisible_data();
    void separatorLinesStayVisible();

private:
    // Held in an optional so each test function gets a fresh recorder, created in init before
    // startUp and dropped in cleanup only after its errors have been compared.
    std::optional<MessageRecorder> m_recorder;
};

void HighDpiTest::init()
{
    m_recorder.emplace();
    startUp();
    // The Add Trade window is opened by this click, so the exposure wait below covers all three
    // windows.
    QTest::mouseClick(frmMain->findChild<QPushButton*>(QStringLiteral("btnAddTrade")), Qt::LeftButton);
    for (QWidget* form : std::initializer_list<QWidget*>{frmMain, frmLogin, frmAddTrade})
        QVERIFY(QTest::qWaitForWindowExposed(form));
}

void HighDpiTest::cleanup()
{
    shutDown();
    // Errors are compared after shutDown, so anything reported while the windows close also fails
    // the test.
    QCOMPARE(m_recorder->errors(), QStringList{});
    m_recorder.reset();
    QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{});
}

void HighDpiTest::windowsStayOnTheScreen_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("main window") << QStringLiteral("frmMain");
    QTest::newRow("login window") << QStringLiteral("frmLogin");
    QTest::newRow("Add Trade window") << QStringLiteral("frmAddTrade");
}

void HighDpiTest::windowsStayOnTheScreen()
{
    QFETCH(QString, name);
    const QWidget* form = formNamed(name);
    const QRect available = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    const QString where = QStringLiteral("frame %1,%2 %3x%4 on %5x%6 at scale %7")
                              .arg(frame.x())
                              .arg(frame.y())
                              .arg(frame.width())
                              .arg(frame.height())
                              .arg(available.width())
                              .arg(available.height())
                              .arg(form->devicePixelRatio());

    // The top-left corner must be on the screen in every case, so the window's corner can be
    // reached even when the window is larger than the screen.
    QVERIFY2(available.contains(frame.topLeft()), qPrintable(where));
    // A window that fits must lie wholly inside. One too large in either direction need only start
    // at the available area's top-left. For example, a 1400-pixel-wide frame on a 1280-pixel-wide
    // area must start at its left edge.
    const bool fits = frame.width() <= available.width() && frame.height() <= available.height();
    if (fits)
        QVERIFY2(available.contains(frame), qPrintable(where));
    else
        QVERIFY2(frame.topLeft() == available.topLeft(), qPrintable(where));
}

void HighDpiTest::separatorLinesStayVisible_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");

    QTest::newRow("login window") << QStringLiteral("frmLogin") << QStringLiteral("Shape1");
    QTest::newRow("Add Trade window") << QStringLiteral("frmAddTrade") << QStringLiteral("DownLine");
}

void HighDpiTest::separatorLinesStayVisible()
{
    QFETCH(QString, name);
    QFETCH(QString, line);
    QWidget* form = formNamed(name);
    const QWidget* separator = form->findChild<QWidget*>(line);
    QVERIFY(separator);

    // The window as it is painted, in device pixels.
    const QImage image = form->grab().toImage();
    // The grabbed image carries the device pixel ratio, for example 2 at QT_SCALE_FACTOR=2, so
    // logical widget coordinates are multiplied by it to reach device pixels.
    const qreal scale = image.devicePixelRatio();
    const QRect logical = separator->geometry();
    // The window's face colour is sampled four logical pixels above the separator's centre.
    const QColor background
        = image.pixelColor(qRound(logical.center().x() * scale), qRound((logical.top() - 4) * scale));

    // Every device-pixel column of the line shows a pixel of another colour than the window's
    // face in the rows the line covers, give or take one row for rounding.
    const int firstRow = qMax(0, qFloor(logical.top() * scale) - 1);
    // The bottom row is rounded up and clamped to the image. At scale 1.5, a line at top 100 with
    // height 2 is searched in rows 149 to 153.
    const int lastRow = qMin(image.height() - 1, qCeil((logical.top() + logical.height()) * scale));
    // Columns only partly covered at either end are skipped. At scale 1.5, with left 10 and right
    // 19, the columns are 15 to 29.
    for (int column = qCeil(logical.left() * scale); column < qFloor((logical.right() + 1) * scale); ++column) {
        bool drawn = false;
        // The search in a column stops at the first pixel that differs from the face colour.
        for (int row = firstRow; row <= lastRow && !drawn; ++row)
            drawn = image.pixelColor(column, row) != background;
        QVERIFY2(drawn, qPrintable(QStringLiteral("column %1 at scale %2").arg(column).arg(scale)));
    }
}

QTEST_MAIN(HighDpiTest)
#include "highdpi_test.moc"
