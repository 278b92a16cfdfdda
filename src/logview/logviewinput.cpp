// The log's keyboard, mouse, clipboard and input-method handling; the
// store, scrolling and painting are in logview.cpp.
#include "logview.h"

#include "latin1text.h"
#include "logsaver.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>

namespace {

bool isWordByte(char c)
{
    return QChar(QLatin1Char(c)).isLetterOrNumber() || c == '_';
}

// A key that types its text, as opposed to a shortcut.
bool isTyping(const QKeyEvent *key)
{
    const Qt::KeyboardModifiers shortcut = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return !key->text().isEmpty() && key->text().at(0).isPrint() && !(key->modifiers() & shortcut);
}

// Qt has no standard key for it on Windows; the one other platforms use.
const QKeyCombination SaveAsKey(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S);

bool isSaveAs(const QKeyEvent *key)
{
    return key->keyCombination() == SaveAsKey;
}

} // namespace

void LogView::selectAll()
{
    anchorPos = Pos();
    caretPos = { store.lineCount() - 1, store.lineLength(store.lineCount() - 1) };
    caretMoved();
}

void LogView::copy()
{
    if (caretPos != anchorPos)
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::cut()
{
    if (readOnly || caretPos == anchorPos)
        return;
    copy();
    deleteSelection();
}

void LogView::paste()
{
    if (!readOnly)
        insertText(toLogText(QGuiApplication::clipboard()->text()));
}

void LogView::deleteSelection()
{
    if (!readOnly && caretPos != anchorPos)
        removeText(selectionStart(), selectionEnd());
}

bool LogView::event(QEvent *event)
{
    if (event->type() == QEvent::Polish && !metricsKnown)
        updateMetrics();
    // Ctrl+C and the like are the box's own, not the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        noteTimeKey(key);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)
            || isSaveAs(key)
            || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste)
            || key->matches(QKeySequence::Delete) || isFindOrTimeKey(key)
            || isTyping(key)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::Copy))
        copy();
    else if (isSaveAs(event))
        saveAs();
    else if (findOrTimeByKey(event) || moveByKey(event) || editByKey(event))
        ;
    else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool LogView::editByKey(QKeyEvent *event)
{
    if (readOnly)
        return false;
    if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->key() == Qt::Key_Backspace || event->matches(QKeySequence::Delete)) {
        if (caretPos == anchorPos) {
            const bool back = event->key() == Qt::Key_Backspace;
            const Pos other = moved(caretPos, back ? QTextCursor::PreviousCharacter : QTextCursor::NextCharacter);
            removeText(caretPos, other);
        } else {
            deleteSelection();
        }
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        insertText("\n");
    } else if (isTyping(event)) {
        insertText(toLogText(event->text()));
    } else {
        return false;
    }
    return true;
}

bool LogView::moveByKey(QKeyEvent *event)
{
    struct Move
    {
        QKeySequence::StandardKey key;
        QKeySequence::StandardKey selecting;
        QTextCursor::MoveOperation operation;
    };
    static const Move moves[] = {
        { QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, QTextCursor::Right },
        { QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, QTextCursor::Left },
        { QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, QTextCursor::WordRight },
        { QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, QTextCursor::WordLeft },
        { QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, QTextCursor::Down },
        { QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, QTextCursor::Up },
        { QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine },
        { QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine },
        { QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, QTextCursor::Start },
        { QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, QTextCursor::End },
    };
    for (const Move &move : moves) {
        const bool select = event->matches(move.selecting);
        if (select || event->matches(move.key)) {
            moveCursor(move.operation, select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
            return true;
        }
    }
    const bool pageDown = event->matches(QKeySequence::MoveToNextPage) || event->matches(QKeySequence::SelectNextPage);
    const bool pageUp = event->matches(QKeySequence::MoveToPreviousPage) || event->matches(QKeySequence::SelectPreviousPage);
    if (!pageDown && !pageUp)
        return false;
    const bool select = event->matches(QKeySequence::SelectNextPage) || event->matches(QKeySequence::SelectPreviousPage);
    const QRect at = characterRect(caretPos);
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() + (pageDown ? 1 : -1) * visibleRows());
    const Pos target = posAt(at.center());
    setCaret(target, select ? anchorPos : target);
    return true;
}

void LogView::moveCursor(QTextCursor::MoveOperation operation, QTextCursor::MoveMode mode)
{
    Pos target = moved(caretPos, operation);
    // Without Shift, Left and Right first drop the selection at its edge.
    if (mode == QTextCursor::MoveAnchor && caretPos != anchorPos) {
        if (operation == QTextCursor::Left || operation == QTextCursor::PreviousCharacter)
            target = selectionStart();
        else if (operation == QTextCursor::Right || operation == QTextCursor::NextCharacter)
            target = selectionEnd();
    }
    setCaret(target, mode == QTextCursor::KeepAnchor ? anchorPos : target);
    ensureCaretVisible();
}

LogView::Pos LogView::moved(Pos from, QTextCursor::MoveOperation operation) const
{
    const qint64 lastLine = store.lineCount() - 1;
    const QByteArrayView text = store.line(from.line);
    switch (operation) {
    case QTextCursor::Start:
        return {};
    case QTextCursor::End:
        return { lastLine, store.lineLength(lastLine) };
    case QTextCursor::StartOfBlock:
        return { from.line, 0 };
    case QTextCursor::EndOfBlock:
        return { from.line, text.size() };
    case QTextCursor::Left:
    case QTextCursor::PreviousCharacter:
        if (from.col > 0)
            return { from.line, from.col - 1 };
        return from.line > 0 ? Pos { from.line - 1, store.lineLength(from.line - 1) } : from;
    case QTextCursor::Right:
    case QTextCursor::NextCharacter:
        if (from.col < text.size())
            return { from.line, from.col + 1 };
        return from.line < lastLine ? Pos { from.line + 1, 0 } : from;
    case QTextCursor::WordLeft:
    case QTextCursor::PreviousWord: {
        if (from.col == 0)
            return moved(from, QTextCursor::Left);
        qint64 i = from.col;
        while (i > 0 && !isWordByte(text[i - 1]))
            --i;
        while (i > 0 && isWordByte(text[i - 1]))
            --i;
        return { from.line, i };
    }
    case QTextCursor::WordRight:
    case QTextCursor::NextWord: {
        if (from.col == text.size())
            return moved(from, QTextCursor::Right);
        qint64 i = from.col;
        while (i < text.size() && isWordByte(text[i]))
            ++i;
        while (i < text.size() && !isWordByte(text[i]))
            ++i;
        return { from.line, i };
    }
    case QTextCursor::StartOfLine:
        return rowStartOf(from);
    case QTextCursor::EndOfLine: {
        qint64 row = 0;
        rowStartOf(from, &row);
        const std::vector<qint64> starts = LineStore::rowStarts(text, store.wrapColumns());
        if (row + 1 >= qint64(starts.size()))
            return { from.line, text.size() };
        return { from.line, starts[row + 1] - 1 };
    }
    case QTextCursor::Up:
    case QTextCursor::Down: {
        qint64 row = 0;
        rowStartOf(from, &row);
        const qint64 target = store.rowsBefore(from.line) + row + (operation == QTextCursor::Up ? -1 : 1);
        if (target < 0)
            return { 0, 0 };
        if (target >= store.rowCount())
            return { lastLine, store.lineLength(lastLine) };
        return posAtRow(target, characterRect(from).left() + 1);
    }
    default:
        return from;
    }
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    const Pos at = posAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        setCaret(at, event->modifiers() & Qt::ShiftModifier ? anchorPos : at);
    } else if (event->button() == Qt::MiddleButton && !readOnly
               && QGuiApplication::clipboard()->supportsSelection()) {
        setCaret(at, at);
        insertText(toLogText(QGuiApplication::clipboard()->text(QClipboard::Selection)));
    }
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls a row at a time.
    QScrollBar *bar = verticalScrollBar();
    if (point.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (point.y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    setCaret(posAt(point), anchorPos);
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (caretPos != anchorPos && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const Pos at = posAt(event->position().toPoint());
        const QByteArrayView text = store.line(at.line);
        qint64 start = at.col;
        qint64 end = at.col;
        while (start > 0 && isWordByte(text[start - 1]))
            --start;
        while (end < text.size() && isWordByte(text[end]))
            ++end;
        setCaret({ at.line, end }, { at.line, start });
    }
    emit doubleClicked();
}

QMenu *LogView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    const bool selected = caretPos != anchorPos;
    auto add = [&](const QString &text, QKeySequence::StandardKey key, bool enabled, auto slot) {
        QAction *action = menu->addAction(text);
        action->setShortcut(QKeySequence(key));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    if (!readOnly) {
        add(tr("&Undo"), QKeySequence::Undo, false, [] { });
        add(tr("&Redo"), QKeySequence::Redo, false, [] { });
        menu->addSeparator();
        add(tr("Cu&t"), QKeySequence::Cut, selected, &LogView::cut);
    }
    add(tr("&Copy"), QKeySequence::Copy, selected, &LogView::copy);
    if (!readOnly) {
        add(tr("&Paste"), QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), &LogView::paste);
        add(tr("Delete"), QKeySequence::Delete, selected, &LogView::deleteSelection);
    }
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, !store.isEmpty(), &LogView::selectAll);
    add(tr("&Find…"), QKeySequence::Find, true, &LogView::findRequested);
    menu->addSeparator();
    QAction *saveAsEntry = menu->addAction(tr("&Save As…"));
    saveAsEntry->setShortcut(QKeySequence(SaveAsKey));
    connect(saveAsEntry, &QAction::triggered, this, &LogView::saveAs);
    for (QAction *action : std::as_const(windowActions)) {
        if (action)
            menu->addAction(action);
    }
    return menu;
}

void LogView::addContextMenuAction(QAction *action)
{
    windowActions.append(action);
}

void LogView::saveAs()
{
    LogSaver::saveAs(this);
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LogView::inputMethodEvent(QInputMethodEvent *event)
{
    if (!readOnly && !event->commitString().isEmpty())
        insertText(toLogText(event->commitString()));
    event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImCursorRectangle:
        return characterRect(caretPos);
    case Qt::ImCursorPosition:
        return int(caretPos.col);
    case Qt::ImAnchorPosition:
        return int(anchorPos.line == caretPos.line ? anchorPos.col : caretPos.col);
    case Qt::ImSurroundingText: {
        const QByteArrayView line = store.line(caretPos.line);
        return QString::fromLatin1(line.data(), line.size());
    }
    case Qt::ImEnabled:
        return !readOnly;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    caretMoved();
}

void LogView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blinkTimer.stop();
    viewport()->update();
}
