#include "findbar.h"
#include "formcontrols.h"
#include "loopbackpeer.h"
#include "numberedtrafficline.h"
#include "testmain.h"
#include "waitinloop.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Keys = QList<QKeyCombination>;

// Where the group boxes end: the bar goes below, over no log.
constexpr int GroupBoxesBottom = 569;

struct Bar
{
    explicit Bar(TForm1 &form)
        : bar(FormControls::find<FindBar>(form, "FindBar1")),
          field(FormControls::find<QLineEdit>(form, "FindText")),
          status(FormControls::find<QLabel>(form, "FindStatus")),
          caption(FormControls::find<QLabel>(form, "FindCaption")),
          matchCase(FormControls::find<QCheckBox>(form, "FindMatchCase"))
    {
    }
    FindBar *bar;
    QLineEdit *field;
    QLabel *status;
    QLabel *caption;
    QCheckBox *matchCase;
};

// The form shown and active, and Ctrl+F pressed in a log.
void openFrom(TForm1 &form, LogView *log)
{
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    log->setFocus();
    QTest::keySequence(log, QKeySequence::Find);
}

} // namespace

Q_DECLARE_METATYPE(Keys)

class tst_Find : public QObject
{
    Q_OBJECT

private slots:
    void keysInTheBar_data();
    void keysInTheBar();
    void escapeAndKeysInTheLog();
    void findsInAMillionLines();
    void showsAMatchDeepInAWrappedLine();
    void answersTheBoardWhileSearching();
    void editingStopsTheSearch();
    void barFitsBelowTheGroupBoxes_data();
    void barFitsBelowTheGroupBoxes();
};

void tst_Find::keysInTheBar_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("status");

    auto keys = [](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list) {
        Keys events;
        for (const auto &[key, modifiers] : list)
            events.append(QKeyCombination(modifiers, key));
        return events;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("Enter") << "OFF" << keys({ { Qt::Key_Return, none } }) << 1 << "Found in line 2";
    QTest::newRow("Enter twice, case ignored")
            << "OFF" << keys({ { Qt::Key_Return, none }, { Qt::Key_Enter, Qt::KeypadModifier } }) << 2 << "Found in line 3";
    QTest::newRow("F3 three times") << "OFF" << keys({ { Qt::Key_F3, none }, { Qt::Key_F3, none }, { Qt::Key_F3, none } })
                                    << 3 << "Found in line 4";
    QTest::newRow("five times wraps to the start")
            << "OFF"
            << keys({ { Qt::Key_F3, none }, { Qt::Key_F3, none }, { Qt::Key_F3, none }, { Qt::Key_F3, none }, { Qt::Key_Return, none } })
            << 1 << "Wrapped to the start, found in line 2";
    QTest::newRow("Shift+Enter wraps to the end") << "OFF" << keys({ { Qt::Key_Return, Qt::ShiftModifier } }) << 4
                                                  << "Wrapped to the end, found in line 5";
    QTest::newRow("Shift+F3 back") << "OFF" << keys({ { Qt::Key_F3, none }, { Qt::Key_F3, none }, { Qt::Key_F3, Qt::ShiftModifier } })
                                   << 1 << "Found in line 2";
    QTest::newRow("match case (Alt+M)")
            << "OFF" << keys({ { Qt::Key_M, Qt::AltModifier }, { Qt::Key_Return, none }, { Qt::Key_Return, none } })
            << 4 << "Found in line 5";
    QTest::newRow("Latin-1 case") << QString::fromLatin1("CAF\xc9") << keys({ { Qt::Key_Return, none } }) << 2
                                  << "Found in line 3";
    QTest::newRow("not found") << "ONN" << keys({ { Qt::Key_Return, none } }) << -1 << "Not found";
    QTest::newRow("no one-byte form") << QStringLiteral("OFF\u20ac") << keys({ { Qt::Key_Return, none } }) << -1
                                      << "Not found";
}

void tst_Find::keysInTheBar()
{
    QFETCH(QString, pattern);
    QFETCH(Keys, keys);
    QFETCH(int, line);
    QFETCH(QString, status);

    TForm1 form(0);
    FormControls c(form);
    Bar b(form);
    for (const char *text : { "first", "11 OFF", "caf\xe9 off", "11 ofF", "again OFF" })
        c.boardCommandLog->appendLine(text);
    QVERIFY(b.bar->isHidden());
    openFrom(form, c.boardCommandLog);
    QVERIFY(b.bar->isVisible());
    QCOMPARE(QApplication::focusWidget(), b.field);
    // One key that types it all: keyClicks() types ASCII only.
    QTest::sendKeyEvent(QTest::Click, b.field, Qt::Key_unknown, pattern, Qt::NoModifier);
    QCOMPARE(b.field->text(), pattern);
    for (const QKeyCombination key : keys) {
        QTest::keyClick(b.field, key.key(), key.keyboardModifiers());
        // A mnemonic clicks its button after the button's short animation.
        if (key.keyboardModifiers() & Qt::AltModifier)
            QTRY_VERIFY(b.matchCase->isChecked());
    }

    QTRY_VERIFY(!b.bar->isSearching());
    QCOMPARE(b.status->text(), status);
    if (line < 0) {
        QVERIFY(!c.boardCommandLog->textCursor().hasSelection());
        return;
    }
    QCOMPARE(c.boardCommandLog->caret().line, line);
    QCOMPARE(c.boardCommandLog->selectedText().toUpper(), pattern.toUpper());
    // The focus stays in the bar for the next search.
    QVERIFY(b.bar->isAncestorOf(QApplication::focusWidget()));
}

void tst_Find::escapeAndKeysInTheLog()
{
    TForm1 form(0);
    FormControls c(form);
    Bar b(form);
    for (LogView *log : { c.answerLog, c.sentLog }) {
        log->appendLine("one OFF");
        log->appendLine("two OFF");
    }
    openFrom(form, c.answerLog);
    QCOMPARE(b.bar->log(), c.answerLog);
    QCOMPARE(b.caption->text(), QStringLiteral("Find in \"UDP-Response to WIZ200\":"));
    QTest::keyClicks(b.field, QStringLiteral("OFF"));
    QTest::keyClick(b.field, Qt::Key_Return);
    QCOMPARE(c.answerLog->caret(), (LogView::Pos { 0, 7 }));

    QTest::keyClick(b.field, Qt::Key_Escape);
    QVERIFY(b.bar->isHidden());
    QCOMPARE(QApplication::focusWidget(), c.answerLog);

    // F3 in the log searches again: the bar shows, the focus stays.
    QTest::keySequence(c.answerLog, QKeySequence::FindNext);
    QVERIFY(b.bar->isVisible());
    QCOMPARE(QApplication::focusWidget(), c.answerLog);
    QCOMPARE(c.answerLog->caret(), (LogView::Pos { 1, 7 }));
    QCOMPARE(b.status->text(), QStringLiteral("Found in line 2"));
    QTest::keySequence(c.answerLog, QKeySequence::FindPrevious);
    QCOMPARE(c.answerLog->caret(), (LogView::Pos { 0, 7 }));

    // Another log's Ctrl+F turns the bar to it, the text kept and selected.
    c.sentLog->setFocus();
    QTest::keySequence(c.sentLog, QKeySequence::Find);
    QCOMPARE(b.bar->log(), c.sentLog);
    QCOMPARE(b.caption->text(), QStringLiteral("Find in \"Vantrel to WIZ200\":"));
    QCOMPARE(QApplication::focusWidget(), b.field);
    QCOMPARE(b.field->selectedText(), QStringLiteral("OFF"));
    QTest::keyClick(b.field, Qt::Key_Return);
    QCOMPARE(c.sentLog->caret(), (LogView::Pos { 0, 7 }));
    QCOMPARE(c.answerLog->caret(), (LogView::Pos { 0, 7 }));
    QTest::keyClick(b.field, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), c.sentLog);
}

void tst_Find::findsInAMillionLines()
{
    constexpr int Lines = 1000000;
    constexpr int Target = 876543;
    TForm1 form(0);
    FormControls c(form);
    Bar b(form);
    LogView *log = c.replyLog;
    for (int i = 0; i < Lines; ++i)
        log->appendLine(i == Target ? QByteArray("127.0.0.1:33334\t< 11> - OFF") : numberedTrafficLine(i));
    openFrom(form, log);
    log->verticalScrollBar()->setValue(0);
    QCOMPARE(log->firstVisibleLine(), 0);
    QTest::keyClicks(b.field, QStringLiteral("OFF"));
    QTest::keyClick(b.field, Qt::Key_Return);
    QTRY_VERIFY(!b.bar->isSearching());

    QCOMPARE(b.status->text(), QStringLiteral("Found in line %1").arg(Target + 1));
    QCOMPARE(log->selectedText(), QStringLiteral("OFF"));
    QCOMPARE(log->caret(), (LogView::Pos { Target, 27 }));
    // Scrolled to it: the line is among those shown.
    QVERIFY(log->firstVisibleLine() <= Target);
    QVERIFY(log->firstVisibleLine() > Target - 10);
    QTRY_VERIFY(log->verticalScrollBar()->value() > Target - 10);
}

// A match thousands of characters into one line, dozens of rows below
// that line's first: the view shows the match's row, not the line's first.
void tst_Find::showsAMatchDeepInAWrappedLine()
{
    TForm1 form(0);
    FormControls c(form);
    Bar b(form);
    LogView *log = c.replyLog;
    for (int i = 0; i < 50; ++i)
        log->appendLine(numberedTrafficLine(i));
    log->appendLine(QByteArray(3000, 'x') + "NEEDLE");
    for (int i = 0; i < 50; ++i)
        log->appendLine(numberedTrafficLine(i));
    openFrom(form, log);
    log->verticalScrollBar()->setValue(0);
    QTest::keyClicks(b.field, QStringLiteral("NEEDLE"));
    QTest::keyClick(b.field, Qt::Key_Return);
    QTRY_VERIFY(!b.bar->isSearching());

    QCOMPARE(b.status->text(), QStringLiteral("Found in line 51"));
    QCOMPARE(log->caret(), (LogView::Pos { 50, 3006 }));
    const QRect caret = static_cast<QWidget *>(log)->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QVERIFY2(log->viewport()->rect().contains(caret), qPrintable(QStringLiteral("caret at y %1 in a viewport %2 high")
                                                                         .arg(caret.y())
                                                                         .arg(log->viewport()->height())));
}

// The search runs in slices: commands that come meanwhile are answered
// between them, before the search ends.
void tst_Find::answersTheBoardWhileSearching()
{
    constexpr int Lines = 5000000;
    constexpr int Commands = 10;
    TForm1 form(0);
    FormControls c(form);
    Bar b(form);
    for (int i = 0; i < Lines; ++i)
        c.boardCommandLog->appendLine(numberedTrafficLine(i));
    openFrom(form, c.boardCommandLog);
    QTest::keyClicks(b.field, QStringLiteral("OFFLINE"));
    const quint16 listener = form.listenPort();

    std::atomic<bool> go { false };
    std::vector<Clock::time_point> answered;
    std::thread board([&] {
        const LoopbackPeer peer;
        for (int spins = 0; !go && spins < 10000; ++spins)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        auto take = [&](int timeoutMs) {
            while (peer.receive(timeoutMs))
                answered.push_back(Clock::now());
        };
        for (int i = 0; i < Commands; ++i) {
            peer.send(listener, QByteArray("{\x05}", 3) + QByteArray::number(i));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            take(0);
        }
        for (int waits = 0; int(answered.size()) < Commands && waits < 50; ++waits)
            take(100);
    });
    const Clock::time_point started = Clock::now();
    go = true;
    QTest::keyClick(b.field, Qt::Key_Return);
    QVERIFY(b.bar->isSearching());
    waitInLoop([&] { return !b.bar->isSearching(); }, 30000);
    const Clock::time_point ended = Clock::now();
    board.join();

    QCOMPARE(b.status->text(), QStringLiteral("Not found"));
    QCOMPARE(int(answered.size()), Commands);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    qInfo("search %.1f ms, last answer %.1f ms after its start", ms(ended - started), ms(answered.back() - started));
    for (const Clock::time_point at : answered)
        QVERIFY2(at < ended, qPrintable(QStringLiteral("answered %1 ms after the search ended").arg(ms(at - ended))));
    QCOMPARE(logLines(c.answerLog).size(), Commands);
}

// A search still running when the text changes finds nothing for the old
// text: OFF near the end of five million lines is not selected once OFX
// is typed.
void tst_Find::editingStopsTheSearch()
{
    constexpr int Lines = 5000000;
    TForm1 form(0);
    FormControls c(form);
    Bar b(form);
    LogView *log = c.replyLog;
    for (int i = 0; i < Lines; ++i)
        log->appendLine(i == Lines - 10 ? QByteArray("127.0.0.1:33334\t< 11> - OFF") : numberedTrafficLine(i));
    openFrom(form, log);
    QTest::keyClicks(b.field, QStringLiteral("OFF"));
    QTest::keyClick(b.field, Qt::Key_Return);
    QVERIFY(b.bar->isSearching());
    QTest::keyClick(b.field, Qt::Key_Backspace);
    QTest::keyClick(b.field, Qt::Key_X);
    QVERIFY(!b.bar->isSearching());
    QTest::qWait(500);
    QCOMPARE(log->selectedText(), QString());
    QCOMPARE(b.status->text(), QString());
}

void tst_Find::barFitsBelowTheGroupBoxes_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QString>("log");

    // The designed outer frame less what a window manager takes for its own.
    QTest::newRow("no frame") << QSize(970, 631) << "Mem_CMD_to_WIZ";
    QTest::newRow("Windows 10 (8, 31, 8, 8)") << QSize(954, 592) << "Mem_Response_to_WIZ";
}

void tst_Find::barFitsBelowTheGroupBoxes()
{
    QFETCH(QSize, client);
    QFETCH(QString, log);

    TForm1 form(0);
    Bar b(form);
    auto *area = form.findChild<QScrollArea *>();
    openFrom(form, form.findChild<LogView *>(log));
    form.resize(client);
    QTRY_COMPARE(form.size(), client);
    QTRY_COMPARE(b.bar->geometry().bottom(), client.height() - 1);
    const QRect bar = b.bar->geometry();
    QVERIFY2(bar.top() >= GroupBoxesBottom, qPrintable(QString::number(bar.top())));
    QVERIFY(form.rect().contains(bar));
    // The logs and their boxes stay where they are, with nothing to scroll.
    QCOMPARE(area->verticalScrollBar()->maximum(), 0);
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    for (QWidget *control : b.bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(QRect(QPoint(), bar.size()).contains(control->geometry()), qPrintable(control->objectName()));
}

VANTREL_GUI_TEST_MAIN(tst_Find)
#include "tst_find.moc"
