#include "logview.h"
#include "logviewaccessible.h"
#include "testmain.h"

#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>

#include <memory>

#include <time.h>

using Pos = LineStore::Pos;

namespace {

// The log as the window sets it up.
void dressLikeTheWindow(LogView &log)
{
    QFont font;
    font.setFamilies({ QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier") });
    font.setPixelSize(12);
    log.setFont(font);
    log.resize(361, 153);
}

// Where a character is drawn in the viewport, as a screen reader learns it.
QRect characterRect(LogView &log, Pos pos)
{
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&log)->textInterface();
    const QRect global = text->characterRect(int(log.lines().position(pos)));
    return QRect(log.viewport()->mapFromGlobal(global.topLeft()), global.size());
}

QPoint pointOf(LogView &log, Pos pos)
{
    // Just right of the character's left edge: the caret goes before it.
    const QRect rect = characterRect(log, pos);
    return QPoint(rect.left() + 1, rect.center().y());
}

void pressMouse(QWidget *on, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, on->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, modifiers);
    QApplication::sendEvent(on, &event);
}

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

class tst_LogView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keys_data();
    void keys();
    void typesLatin1_data();
    void typesLatin1();
    void clickPlacesCaretAndDragSelects();
    void appendGoesBelowWhatWasTyped();
    void followsEndOnlyWhileAtEnd();
    void wrapsAtTheBoxWidth();
    void measuresTheFaceItShows_data();
    void measuresTheFaceItShows();
    void contextMenu();
    void ceilingKeepsCaretOnItsText();
    void paintsTextAndSelection();
    void screenReaderReadsText();
    void everyPathBreaksLinesAlike_data();
    void everyPathBreaksLinesAlike();
    void tooltipTellsWhenALineCame_data();
    void tooltipTellsWhenALineCame();
    void caretLineTimeByKeyboard();
    void findKeysGoToTheFindBar();
};

void tst_LogView::initTestCase()
{
    LogViewAccessible::install();
    // Times are shown in local time: one hour east of UTC, all year round.
    qputenv("TZ", "CET-1");
    tzset();
}

void tst_LogView::keys_data()
{
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("clipboard");

    auto typed = [](const QString &text) {
        QTestEventList events;
        events.addKeyClicks(text);
        return events;
    };
    QTest::newRow("type") << typed("abc") << "abc" << 3 << "";
    {
        QTestEventList events = typed("abc");
        events.addKeyClick(Qt::Key_Backspace);
        QTest::newRow("backspace") << events << "ab" << 2 << "";
    }
    {
        QTestEventList events = typed("abc");
        events.addKeyClick(Qt::Key_Left);
        events.addKeyClick(Qt::Key_Left);
        events.addKeyClick(Qt::Key_Delete);
        QTest::newRow("left, left, delete") << events << "ac" << 1 << "";
    }
    {
        QTestEventList events = typed("abc");
        events.addKeyClick(Qt::Key_Return);
        events.addKeyClicks("d");
        events.addKeyClick(Qt::Key_Up);
        events.addKeyClick(Qt::Key_End);
        events.addKeyClicks("!");
        QTest::newRow("return, up, end") << events << "abc!\nd" << 4 << "";
    }
    {
        QTestEventList events = typed("abc");
        events.addKeyClick(Qt::Key_Home);
        events.addKeyClicks("x");
        QTest::newRow("home") << events << "xabc" << 1 << "";
    }
    {
        QTestEventList events = typed("abc");
        events.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
        events.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
        events.addKeyClicks("Z");
        QTest::newRow("shift+left selects, typing replaces") << events << "aZ" << 2 << "";
    }
    {
        QTestEventList events = typed("ab");
        events.addKeyClick(Qt::Key_Enter);
        events.addKeyClicks("cd");
        events.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        events.addKeyClick(Qt::Key_C, Qt::ControlModifier);
        events.addKeyClick(Qt::Key_End, Qt::ControlModifier);
        events.addKeyClick(Qt::Key_V, Qt::ControlModifier);
        QTest::newRow("select all, copy, paste at the end") << events << "ab\ncdab\ncd" << 10 << "ab\ncd";
    }
    {
        QTestEventList events = typed("ab");
        events.addKeyClick(Qt::Key_Home, Qt::ShiftModifier);
        events.addKeyClick(Qt::Key_X, Qt::ControlModifier);
        QTest::newRow("cut") << events << "" << 0 << "ab";
    }
    {
        QTestEventList events = typed("one two");
        events.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        events.addKeyClick(Qt::Key_Delete);
        QTest::newRow("select all, delete") << events << "" << 0 << "";
    }
}

void tst_LogView::keys()
{
    QFETCH(QTestEventList, events);
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, clipboard);

    QGuiApplication::clipboard()->clear();
    LogView log;
    dressLikeTheWindow(log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.setFocus();
    events.simulate(&log);
    QCOMPARE(log.toPlainText(), text);
    QCOMPARE(log.textCursor().position(), caret);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

void tst_LogView::typesLatin1_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("held");

    QTest::newRow("Latin-1 letters") << QString::fromLatin1("\xe4\xdf") << QByteArray("\xe4\xdf");
    QTest::newRow("no one-byte form keeps its place") << QStringLiteral("a\u20acb") << QByteArray("a?b");
}

void tst_LogView::typesLatin1()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, held);

    LogView log;
    log.show();
    log.setFocus();
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, &log, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(log.lines().line(0), QByteArrayView(held));
}

void tst_LogView::clickPlacesCaretAndDragSelects()
{
    LogView log;
    dressLikeTheWindow(log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.appendLine("first line");
    log.appendLine("second\tline");
    log.appendLine("third");

    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, pointOf(log, { 1, 3 }));
    QCOMPARE(log.caret(), Pos({ 1, 3 }));
    // After the TAB: the character at the next stop of eight.
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, pointOf(log, { 1, 7 }));
    QCOMPARE(log.caret(), Pos({ 1, 7 }));
    QCOMPARE(characterRect(log, { 1, 7 }).left() - characterRect(log, { 1, 0 }).left(),
             qRound(log.tabStopDistance()));

    QWidget *view = log.viewport();
    pressMouse(view, QEvent::MouseButtonPress, pointOf(log, { 0, 6 }), Qt::LeftButton);
    pressMouse(view, QEvent::MouseMove, pointOf(log, { 1, 3 }), Qt::LeftButton);
    pressMouse(view, QEvent::MouseButtonRelease, pointOf(log, { 1, 3 }), Qt::NoButton);
    QCOMPARE(log.selectedText(), QStringLiteral("line\nsec"));

    // Shift+click stretches the selection from where it began.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, pointOf(log, { 2, 2 }));
    QCOMPARE(log.selectedText(), QStringLiteral("line\nsecond\tline\nth"));
    QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line\nsecond\tline\nth"));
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

void tst_LogView::contextMenu()
{
    LogView log;
    dressLikeTheWindow(log);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.appendLine("menu line");
    // An entry of the window's, kept by it, below the log's own.
    QAction windowEntry(QStringLiteral("Window's Entry"));
    log.addContextMenuAction(&windowEntry);
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(20, 10), log.viewport()->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(log.viewport(), &request);
    QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList entries;
    QStringList enabled;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        entries.append(action->text().remove(QLatin1Char('&')));
        if (action->isEnabled())
            enabled.append(entries.last());
    }
    QCOMPARE(entries, QStringList({ "Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All", "Find…",
                                    "Save As…", "Window's Entry" }));
    QVERIFY(enabled.contains("Save As…"));
    QVERIFY(enabled.contains("Select All"));
    QVERIFY(enabled.contains("Find…"));
    QVERIFY(!enabled.contains("Copy"));
    menu->close();

    QGuiApplication::clipboard()->clear();
    auto trigger = [&](const QString &text) {
        std::unique_ptr<QMenu> menu(log.createStandardContextMenu());
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                QVERIFY(action->isEnabled());
                action->trigger();
            }
        }
    };
    trigger(QStringLiteral("Select All"));
    trigger(QStringLiteral("&Copy"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("menu line"));
    QSignalSpy findAsked(&log, &LogView::findRequested);
    trigger(QStringLiteral("&Find…"));
    QCOMPARE(findAsked.size(), 1);
    log.setReadOnly(true);
    std::unique_ptr<QMenu> readOnly(log.createStandardContextMenu());
    // Copy, separator, Select All, Find…, separator, Save As…, the window's
    QCOMPARE(readOnly->actions().size(), 7);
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

void tst_LogView::everyPathBreaksLinesAlike_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("held");

    const struct
    {
        const char *name;
        QString given;
        QString held;
    } texts[] = {
        { "CR LF", QStringLiteral("a\r\nb"), QStringLiteral("a\nb") },
        { "lone CR", QStringLiteral("a\rb"), QStringLiteral("a\nb") },
        { "CR, CR LF", QStringLiteral("a\r\r\nb"), QStringLiteral("a\n\nb") },
        { "Unicode separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a\nb\nc") },
        { "0 character", QString::fromLatin1("a\0b", 3), QStringLiteral("ab") },
        { "no one-byte form", QStringLiteral("a\u20acb"), QStringLiteral("a?b") },
    };
    for (const char *path : { "paste", "screen reader insert", "screen reader replace" }) {
        for (const auto &text : texts)
            QTest::addRow("%s: %s", path, text.name) << QString::fromLatin1(path) << text.given << text.held;
    }
}

// Typing, pasting and a screen reader's edits put text into the log by one rule.
void tst_LogView::everyPathBreaksLinesAlike()
{
    QFETCH(QString, path);
    QFETCH(QString, given);
    QFETCH(QString, held);

    LogView log;
    log.show();
    log.setFocus();
    const bool replacing = path == QLatin1String("screen reader replace");
    log.appendLine(replacing ? "[x]" : "[]");
    QAccessibleEditableTextInterface *editable =
            QAccessible::queryAccessibleInterface(&log)->editableTextInterface();
    QVERIFY(editable);
    if (path == QLatin1String("paste")) {
        log.setCaret({ 0, 1 }, { 0, 1 });
        QGuiApplication::clipboard()->setText(given);
        QTest::keyClick(&log, Qt::Key_V, Qt::ControlModifier);
    } else if (!replacing) {
        editable->insertText(1, given);
    } else {
        editable->replaceText(1, 2, given);
    }
    QCOMPARE(log.toPlainText(), "[" + held + "]");
}

void tst_LogView::tooltipTellsWhenALineCame_data()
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

void tst_LogView::tooltipTellsWhenALineCame()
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

void tst_LogView::caretLineTimeByKeyboard()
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
void tst_LogView::findKeysGoToTheFindBar()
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

VANTREL_GUI_TEST_MAIN(tst_LogView)
#include "tst_logview.moc"
