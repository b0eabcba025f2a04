/*
 * Tests readableText and MessageDisplay::makeBox on texts that come from outside the program.
 * readableText rows pair each input with its exact output. Controls, DEL, C1 and direction marks
 * become U+FFFD, and tabs become blanks. CR LF, CR, LF, U+2028 and U+2029 each become a newline,
 * and long runs without blanks get zero-width spaces. The text is cut with an ellipsis beyond 20
 * lines or 1000 characters. addLongTexts feeds the same rows to two tests: one checks the cut
 * against ReadableLimits, the other shows a real box and compares its frame with the screen's
 * available size.
 */
#include "ui/messagedisplay.h"
#include "ui/readabletext.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

// What a message box makes of a text from outside: plain text, readable, and short enough that
// the box fits the screen.
class MessageDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void readableText_data();
    void readableText();
    void longTextIsCut_data();
    void longTextIsCut();
    void boxShowsPlainText_data();
    void boxShowsPlainText();
    void boxFitsTheScreen_data();
    void boxFitsTheScreen();

private:
    static void addLongTexts();
};

namespace {

// Appends whole pieces until size is reached, so the result can overshoot: repeated("abc", 4)
// gives "abcabc", six characters.
QString repeated(const QString& piece, qsizetype size)
{
    QString text;
    while (text.size() < size)
        text += piece;
    return text;
}

} // namespace

void MessageDisplayTest::cleanup()
{
    // Each box made here is destroyed by the end of its test, so none may remain as a top-level
    // widget.
    QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{});
}

void MessageDisplayTest::readableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readable");

    QTest::newRow("plain") << QStringLiteral("Invalid password") << QStringLiteral("Invalid password");
    QTest::newRow("empty") << QString() << QString();
    // Markup passes through unchanged here; it is the box that must show it as plain text.
    QTest::newRow("markup stays as it is")
        << QStringLiteral("<img src=\"/dev/zero\">") << QStringLiteral("<img src=\"/dev/zero\">");
    QTest::newRow("non-ascii") << QStringLiteral("Zugang verweigert: Ä 日本 \U0001F600")
                               << QStringLiteral("Zugang verweigert: Ä 日本 \U0001F600");
    // Each C0 control, including ESC and NUL, becomes one U+FFFD, while the characters after it
    // stay.
    QTest::newRow("C0 controls") << QStringLiteral("a\x01"
                                                   "b\x1B[2Jc\x00"
                                                   "d")
                                 << QStringLiteral(u"a\uFFFDb\uFFFD[2Jc\uFFFDd");
    QTest::newRow("DEL and C1") << QStringLiteral(u"a\u007Fb\u0085c\u009Bd")
                                << QStringLiteral(u"a\uFFFDb\uFFFDc\uFFFDd");
    QTest::newRow("direction overrides") << QStringLiteral(u"abc\u202Egpj.exe\u2066x\u2069")
                                         << QStringLiteral(u"abc\uFFFDgpj.exe\uFFFDx\uFFFD");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a b");
    QTest::newRow("line breaks") << QStringLiteral(u"1\r\n2\r3\n4\u20285\u20296") << QStringLiteral("1\n2\n3\n4\n5\n6");
    // repeated("line\n", 95) is 19 lines, each ending in a newline, and the final "line" makes
    // exactly 20.
    QTest::newRow("20 lines kept") << repeated(QStringLiteral("line\n"), 5 * 19) + QStringLiteral("line")
                                   << repeated(QStringLiteral("line\n"), 5 * 19) + QStringLiteral("line");
    // Blank lines beyond the 20th are dropped along with the trailing newline, and no ellipsis is
    // added.
    QTest::newRow("blank lines after the 20th dropped") << repeated(QStringLiteral("line\n"), 5 * 20)
            + QStringLiteral("\n \n") << repeated(QStringLiteral("line\n"), 5 * 19) + QStringLiteral("line");
    // A 21st line makes the text end after the 20th, with an ellipsis in place of its newline.
    QTest::newRow("21 lines cut") << repeated(QStringLiteral("line\n"), 5 * 21)
                                  << repeated(QStringLiteral("line\n"), 5 * 19) + QStringLiteral(u"line\u2026");
    QTest::newRow("run of 30 kept") << QString(30, u'x') + QStringLiteral(" ") + QString(30, u'y')
                                    << QString(30, u'x') + QStringLiteral(" ") + QString(30, u'y');
    // A run of 61 characters without a blank gets a zero-width space after 30 and again after 60.
    QTest::newRow("run of 61 may wrap") << QString(
        61, u'x') << QString(30, u'x') + u'\u200B' + QString(30, u'x') + u'\u200B' + QStringLiteral("x");
    // The breaks fall between whole characters, never between the two code units of one emoji.
    QTest::newRow("run of characters of two code units wraps between characters")
        << QStringLiteral("a") + repeated(QStringLiteral(u"\U0001F600"), 80)
        << QStringLiteral("a") + repeated(QStringLiteral(u"\U0001F600"), 30) + u'\u200B'
            + repeated(QStringLiteral(u"\U0001F600"), 30) + u'\u200B' + repeated(QStringLiteral(u"\U0001F600"), 20);
    // repeated("abcd ", 1000) is exactly 1000 characters, the longest text that is kept whole.
    QTest::newRow("1000 characters kept")
        << repeated(QStringLiteral("abcd "), 1000) << repeated(QStringLiteral("abcd "), 1000);
    // One character too many cuts the text to 1000 including the ellipsis: the first 995
    // characters, then "abcd" and U+2026, with the blank before the cut dropped.
    QTest::newRow("1001 characters cut") << repeated(QStringLiteral("abcd "), 1000) + QStringLiteral("e")
                                         << repeated(QStringLiteral("abcd "), 995) + QStringLiteral(u"abcd\u2026");
    // 995 plus "abc" is 998 code units. The cut falls before the first emoji instead of splitting
    // its pair.
    QTest::newRow("cut between a surrogate pair")
        << repeated(QStringLiteral("abcd "), 995) + QStringLiteral(u"abc\U0001F600\U0001F600")
        << repeated(QStringLiteral("abcd "), 995) + QStringLiteral(u"abc\u2026");
    // The blanks before the cut are dropped, so the ellipsis follows "abc" directly.
    QTest::newRow("blanks before the cut dropped") << repeated(QStringLiteral("abcd "), 995)
            + QStringLiteral("abc      e") << repeated(QStringLiteral("abcd "), 995) + QStringLiteral(u"abc\u2026");
}

void MessageDisplayTest::readableText()
{
    QFETCH(QString, text);
    QFETCH(QString, readable);

    QCOMPARE(::readableText(text), readable);
}

void MessageDisplayTest::addLongTexts()
{
    QTest::addColumn<QString>("text");

    // Each long text is far beyond both limits, so every one of them must be cut.
    QTest::newRow("60 KB of words") << repeated(QStringLiteral("lorem ipsum dolor sit amet "), 60 * 1024);
    QTest::newRow("60 KB without a blank") << QString(60 * 1024, u'W');
    QTest::newRow("5000 short lines") << repeated(QStringLiteral("x\n"), 10000);
    QTest::newRow("60 KB of lines of 50 characters") << repeated(QString(49, u'W') + u'\n', 60 * 1024);
    QTest::newRow("60 KB of line separators between words") << repeated(QStringLiteral(u"word\u2028"), 60 * 1024);
}

void MessageDisplayTest::longTextIsCut_data()
{
    addLongTexts();
}

void MessageDisplayTest::longTextIsCut()
{
    QFETCH(QString, text);

    const QString readable = ::readableText(text);

    QVERIFY(readable.size() <= ReadableLimits().characters);
    // A text of n lines holds n - 1 newlines, so the count must stay below the line limit.
    QVERIFY(readable.count(u'\n') < ReadableLimits().lines);
    QVERIFY(readable.endsWith(u'\u2026'));
}

void MessageDisplayTest::boxShowsPlainText_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("image") << QStringLiteral("<img src=\"/dev/zero\">");
    QTest::newRow("heading and colour") << QStringLiteral("<h1><font color=red>Refused</font></h1>");
    QTest::newRow("table") << QStringLiteral("<table> <tr><td>a</td></tr> </table>");
    QTest::newRow("less-than") << QStringLiteral("price<volume and the rest");
    QTest::newRow("entity") << QStringLiteral("a &amp; b");
}

void MessageDisplayTest::boxShowsPlainText()
{
    QFETCH(QString, text);
    // Where the screen is narrow, a long run may be given places to wrap.
    const auto shown = [](QString boxText) { return boxText.remove(u'\u200B'); };

    for (const auto kind : {MessageDisplay::Kind::Error, MessageDisplay::Kind::Information}) {
        // Both kinds of box must treat the text the same way.
        const auto box = MessageDisplay::makeBox(kind, text, nullptr);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(shown(box->text()), text);
        // The label inside the box is what paints the text, so its own format and text are checked
        // as well.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(shown(label->text()), text);
    }
}

void MessageDisplayTest::boxFitsTheScreen_data()
{
    addLongTexts();
}

void MessageDisplayTest::boxFitsTheScreen()
{
    QFETCH(QString, text);
    const auto box = MessageDisplay::makeBox(MessageDisplay::Kind::Error, text, nullptr);

    box->show();
    // The frame size is only final once the box is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));

    const QSize available = box->screen()->availableGeometry().size();
    QVERIFY2(box->frameGeometry().width() <= available.width() && box->frameGeometry().height() <= available.height(),
        qPrintable(QStringLiteral("%1 x %2 on %3 x %4")
                       .arg(box->frameGeometry().width())
                       .arg(box->frameGeometry().height())
                       .arg(available.width())
                       .arg(available.height())));
}

QTEST_MAIN(MessageDisplayTest)
#include "messagedisplay_test.moc"
