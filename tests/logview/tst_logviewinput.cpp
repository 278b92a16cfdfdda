// The log's keyboard, mouse, clipboard and context menu.
#include "logview.h"
#include "logviewaccessible.h"
#include "logviewfixture.h"
#include "testmain.h"

#include <QAccessible>
#include <QClipboard>
#include <QMenu>

#include <memory>

using Pos = LineStore::Pos;

namespace {

void pressMouse(QWidget *on, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, on->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, modifiers);
    QApplication::sendEvent(on, &event);
}

} // namespace

class tst_LogViewInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keys_data();
    void keys();
    void typesLatin1_data();
    void typesLatin1();
    void clickPlacesCaretAndDragSelects();
    void contextMenu();
    void everyPathBreaksLinesAlike_data();
    void everyPathBreaksLinesAlike();
};

void tst_LogViewInput::initTestCase()
{
    LogViewAccessible::install();
}

void tst_LogViewInput::keys_data()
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

void tst_LogViewInput::keys()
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

void tst_LogViewInput::typesLatin1_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("held");

    QTest::newRow("Latin-1 letters") << QString::fromLatin1("\xe4\xdf") << QByteArray("\xe4\xdf");
    QTest::newRow("no one-byte form keeps its place") << QStringLiteral("a\u20acb") << QByteArray("a?b");
}

void tst_LogViewInput::typesLatin1()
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

void tst_LogViewInput::clickPlacesCaretAndDragSelects()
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

void tst_LogViewInput::contextMenu()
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

void tst_LogViewInput::everyPathBreaksLinesAlike_data()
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
void tst_LogViewInput::everyPathBreaksLinesAlike()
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

VANTREL_GUI_TEST_MAIN(tst_LogViewInput)
#include "tst_logviewinput.moc"
