// The log's store, view, scrolling, painting and screen-reader access; its
// keyboard, mouse and menu are in tst_logviewinput.cpp, its times in
// tst_logviewtimes.cpp.
#include "logview.h"
#include "logviewaccessible.h"
#include "logviewfixture.h"
#include "testmain.h"

#include <QAccessible>
#include <QScrollBar>

#include <memory>

using Pos = LineStore::Pos;

class tst_LogView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void appendGoesBelowWhatWasTyped();
    void followsEndOnlyWhileAtEnd();
    void wrapsAtTheBoxWidth();
    void ceilingKeepsCaretOnItsText();
    void measuresTheFaceItShows_data();
    void measuresTheFaceItShows();
    void paintsTextAndSelection();
    void screenReaderReadsText();
};

void tst_LogView::initTestCase()
{
    LogViewAccessible::install();
}

void tst_LogView::appendGoesBelowWhatWasTyped()
{
    LogView log;
    dressLikeTheWindow(log);
    log.show();
    log.setFocus();
    QTest::keyClicks(&log, QStringLiteral("typed"));
    QTest::keyClick(&log, Qt::Key_Left, Qt::ShiftModifier);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    log.appendLine("first");
    QTest::keyClicks(&log, QStringLiteral("X"));
    log.appendLine("second");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(log.toPlainText(), QStringLiteral("typeX\nfirst\nsecond"));
    QCOMPARE(log.caret(), Pos({ 0, 5 }));

    // Appended lines keep when they came; the typed one has no time.
    QVERIFY(!log.lines().stamp(0).hasTime());
    for (qint64 line : { 1, 2 }) {
        const qint64 time = log.lines().stamp(line).msecsSinceEpoch;
        QVERIFY2(time >= before && time <= after, qPrintable(QString::number(time)));
    }
}

void tst_LogView::followsEndOnlyWhileAtEnd()
{
    LogView log;
    dressLikeTheWindow(log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QScrollBar *bar = log.verticalScrollBar();
    for (int i = 0; i < 1000; ++i)
        log.appendLine("line " + QByteArray::number(i));
    QTRY_VERIFY(bar->maximum() > 900);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(log.firstVisibleLine() > 900);

    // Scrolled up to read: new lines do not move the view.
    QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    for (int i = 0; i < 100; ++i)
        log.appendLine("more");
    QTRY_VERIFY(bar->maximum() > 1000);
    QTest::qWait(40);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(log.firstVisibleLine(), 0);

    // Back at the end, it follows again.
    QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    const int before = bar->maximum();
    log.appendLine("last");
    QTRY_COMPARE(bar->maximum(), before + 1);
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_LogView::wrapsAtTheBoxWidth()
{
    LogView log;
    dressLikeTheWindow(log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.appendLine("192.168.1.200:33333\t<  5> - 00000001");
    const int columns = log.lines().wrapColumns();
    // The window's traffic lines fit its boxes.
    QVERIFY(columns >= 40);
    QCOMPARE(log.lines().rowCount(), 1);
    log.appendLine(QByteArray(columns * 3, 'x'));
    QCOMPARE(log.lines().rows(1), 3);
    log.resize(200, 153);
    QVERIFY(log.lines().wrapColumns() < columns);
    QCOMPARE(log.lines().rows(0), 2);
    // The caret in the middle of a wrapped line moves row by row.
    log.setCaret({ 1, 1 }, { 1, 1 });
    QTest::keyClick(&log, Qt::Key_Down);
    QCOMPARE(log.caret(), Pos({ 1, 1 + log.lines().wrapColumns() }));
}

// Lines dropped at the top for the memory ceiling leave the caret on the
// text it stood on, or at the start where that text went.
void tst_LogView::ceilingKeepsCaretOnItsText()
{
    LogView log;
    log.setMemoryCeiling(2000);
    for (int i = 0; i < 40; ++i)
        log.appendLine(QByteArray::number(i).rightJustified(30, '.'));
    log.setCaret({ 30, 2 }, { 30, 2 });
    const QByteArray marked = log.lines().line(30).toByteArray();
    for (int i = 40; i < 70 && log.droppedLines() == 0; ++i)
        log.appendLine(QByteArray::number(i).rightJustified(30, '.'));
    QVERIFY(log.droppedLines() > 0);
    QCOMPARE(log.lines().line(log.caret().line).toByteArray(), marked);
    QCOMPARE(log.caret().col, 2);

    log.setCaret({ 1, 0 }, { 1, 0 });
    const qint64 before = log.droppedLines();
    for (int i = 0; i < 1000 && log.droppedLines() == before; ++i)
        log.appendLine(QByteArray(30, '+'));
    QCOMPARE(log.caret(), Pos({ 0, 0 }));
}

void tst_LogView::measuresTheFaceItShows_data()
{
    QTest::addColumn<bool>("inWindow");
    QTest::addColumn<bool>("ownFace");
    QTest::newRow("alone, own face") << false << true;
    QTest::newRow("in a window, own face") << true << true;
    QTest::newRow("in a window, the window's face") << true << false;
}

void tst_LogView::measuresTheFaceItShows()
{
    QFETCH(bool, inWindow);
    QFETCH(bool, ownFace);
    // Far from any default, so that metrics never taken show.
    QFont face;
    face.setFamilies({ QStringLiteral("Liberation Mono"), QStringLiteral("Courier") });
    face.setPixelSize(30);
    QWidget window;
    window.resize(400, 200);
    if (!ownFace)
        window.setFont(face);
    LogView *log = inWindow ? new LogView(&window) : new LogView;
    const std::unique_ptr<LogView> alone(inWindow ? nullptr : log);
    if (ownFace)
        log->setFont(face);
    log->resize(361, 153);
    QWidget *shown = inWindow ? &window : log;
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    face.setStyleStrategy(QFont::PreferNoShaping);
    const qreal charWidth = QFontMetricsF(face).horizontalAdvance(QLatin1Char(' '));
    QCOMPARE(log->tabStopDistance(), LineStore::TabColumns * charWidth);
    // Rows wrap at what fits in this face, not in a face measured before.
    QVERIFY(log->lines().wrapColumns() * charWidth <= log->viewport()->width());
    QVERIFY((log->lines().wrapColumns() + 2) * charWidth > log->viewport()->width());
}

void tst_LogView::paintsTextAndSelection()
{
    LogView log;
    dressLikeTheWindow(log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    const QColor base = log.palette().color(QPalette::Base);
    const QColor highlight = log.palette().color(QPalette::Highlight);
    auto countPixels = [&](const QColor &color) {
        const QImage image = log.viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == color ? 1 : 0;
        return count;
    };
    const int empty = countPixels(base);
    log.appendLine("WWWWWWWWWWWWWWWWWWWW");
    QTRY_VERIFY(countPixels(base) < empty - 100);
    QCOMPARE(countPixels(highlight), 0);
    log.selectAll();
    QVERIFY(countPixels(highlight) > 20 * 5);
}

void tst_LogView::screenReaderReadsText()
{
    LogView log;
    dressLikeTheWindow(log);
    log.setAccessibleName(QStringLiteral("Vantrel to WIZ200"));
    log.show();
    log.appendLine("first");
    log.appendLine("second line");
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&log);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Vantrel to WIZ200"));
    QVERIFY(accessible->state().editable);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 17);
    QCOMPARE(text->text(0, 17), QStringLiteral("first\nsecond line"));
    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(8, QAccessible::LineBoundary, &start, &end), QStringLiteral("second line"));
    QCOMPARE(start, 6);
    QCOMPARE(end, 17);
    QCOMPARE(text->textAtOffset(14, QAccessible::WordBoundary, &start, &end), QStringLiteral("line"));
    text->setSelection(0, 6, 12);
    QCOMPARE(log.selectedText(), QStringLiteral("second"));
    QCOMPARE(text->cursorPosition(), 12);
    QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();
    QVERIFY(editable);
    editable->insertText(5, QStringLiteral("!"));
    QCOMPARE(log.toPlainText(), QStringLiteral("first!\nsecond line"));
}

VANTREL_GUI_TEST_MAIN(tst_LogView)
#include "tst_logview.moc"
