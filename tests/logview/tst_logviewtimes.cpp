// When each line came, as its tooltip and Ctrl+F1 tell it, and the find
// keys the log hands on.
#include "logview.h"
#include "logviewaccessible.h"
#include "logviewfixture.h"
#include "testmain.h"

#include <QAccessible>
#include <QToolTip>

#include <time.h>

namespace {

// 2026-12-16 07:45:12.345 UTC: 08:45:12.345 in the test's time zone.
constexpr qint64 FirstTime = 1797407112345;
constexpr qint64 NoStamp = LineStore::Stamp::None;

LineStore::Stamp stampOf(qint64 time, qint64 durationUs = NoStamp)
{
    LineStore::Stamp stamp;
    stamp.msecsSinceEpoch = time;
    stamp.durationUs = durationUs;
    return stamp;
}

// What the log shows when the pointer rests on a point of its viewport.
QString tooltipAt(LogView &log, QPoint point)
{
    QHelpEvent help(QEvent::ToolTip, point, log.viewport()->mapToGlobal(point));
    QApplication::sendEvent(log.viewport(), &help);
    return QToolTip::text();
}

} // namespace

class tst_LogViewTimes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tooltipTellsWhenALineCame_data();
    void tooltipTellsWhenALineCame();
    void caretLineTimeByKeyboard();
    void findKeysGoToTheFindBar();
};

void tst_LogViewTimes::initTestCase()
{
    LogViewAccessible::install();
    // Times are shown in local time: one hour east of UTC, all year round.
    qputenv("TZ", "CET-1");
    tzset();
}

void tst_LogViewTimes::tooltipTellsWhenALineCame_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<qint64>("durationUs");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("received") << FirstTime << NoStamp << "2026-12-16 08:45:12.345";
    QTest::newRow("a reply") << FirstTime << qint64(412) << "2026-12-16 08:45:12.345\nRound trip: 0.412 ms";
    QTest::newRow("a slow reply") << FirstTime + 999 << qint64(1234567)
                                  << "2026-12-16 08:45:13.344\nRound trip: 1234.567 ms";
    QTest::newRow("typed") << NoStamp << NoStamp << "No time: typed or pasted in";
}

void tst_LogViewTimes::tooltipTellsWhenALineCame()
{
    QFETCH(qint64, time);
    QFETCH(qint64, durationUs);
    QFETCH(QString, tooltip);

    LogView log;
    dressLikeTheWindow(log);
    log.setDurationCaption(QStringLiteral("Round trip:"));
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.appendLine("an earlier line", stampOf(FirstTime - 60000));
    if (time == NoStamp) {
        log.setFocus();
        log.moveCursor(QTextCursor::End);
        QTest::keyClick(&log, Qt::Key_Return);
        QTest::keyClicks(&log, QStringLiteral("typed by hand"));
    } else {
        log.appendLine("the line", stampOf(time, durationUs));
    }
    log.appendLine("a later line", stampOf(FirstTime + 60000));
    QTRY_COMPARE(tooltipAt(log, pointOf(log, { 1, 3 })), tooltip);
    // Below the last line there is no line to tell of.
    tooltipAt(log, QPoint(20, log.viewport()->height() - 3));
    QTRY_VERIFY(!QToolTip::isVisible());
}

void tst_LogViewTimes::caretLineTimeByKeyboard()
{
    LogView log;
    dressLikeTheWindow(log);
    log.setDurationCaption(QStringLiteral("Round trip:"));
    log.show();
    QVERIFY(QTest::qWaitForWindowActive(&log));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&log);
    QCOMPARE(accessible->text(QAccessible::Description), QString());
    log.appendLine("first", stampOf(FirstTime));
    log.appendLine("second", stampOf(FirstTime + 1000, 412));
    log.setFocus();
    log.setCaret({ 1, 3 }, { 1, 3 });

    QTest::keyClick(&log, Qt::Key_F1, Qt::ControlModifier);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("2026-12-16 08:45:13.345\nRound trip: 0.412 ms"));
    // Shown at the caret, not where the pointer happens to be.
    const QWidget *tip = nullptr;
    for (const QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            tip = w;
    QVERIFY(tip);
    const QPoint caret = log.viewport()->mapToGlobal(characterRect(log, { 1, 3 }).bottomLeft());
    QVERIFY2((tip->geometry().topLeft() - caret).manhattanLength() < 40, "tooltip far from the caret");
    // A screen reader reads the same as the log's description.
    QCOMPARE(accessible->text(QAccessible::Description),
             QStringLiteral("2026-12-16 08:45:13.345, Round trip: 0.412 ms"));
    QTest::keyClick(&log, Qt::Key_F1, Qt::ControlModifier);
    QTRY_VERIFY(!QToolTip::isVisible());

    QTest::keyClick(&log, Qt::Key_Up);
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("2026-12-16 08:45:12.345"));
    QTest::keyClick(&log, Qt::Key_F1, Qt::ControlModifier);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("2026-12-16 08:45:12.345"));
}

// The log finds nothing itself: it asks, and whoever wired it answers.
void tst_LogViewTimes::findKeysGoToTheFindBar()
{
    LogView log;
    log.show();
    log.setFocus();
    log.appendLine("text");
    QSignalSpy opened(&log, &LogView::findRequested);
    QSignalSpy next(&log, &LogView::findNextRequested);
    QSignalSpy previous(&log, &LogView::findPreviousRequested);
    QTest::keySequence(&log, QKeySequence::Find);
    QTest::keySequence(&log, QKeySequence::FindNext);
    QTest::keySequence(&log, QKeySequence::FindNext);
    QTest::keySequence(&log, QKeySequence::FindPrevious);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(next.size(), 2);
    QCOMPARE(previous.size(), 1);
    QCOMPARE(log.toPlainText(), QStringLiteral("text"));
}

VANTREL_GUI_TEST_MAIN(tst_LogViewTimes)
#include "tst_logviewtimes.moc"
