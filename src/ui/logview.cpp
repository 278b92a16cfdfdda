#include "logview.h"

#include "logviewaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// About one screen frame: a log that takes thousands of lines a second is
// repainted at most this often, not once per line or per event-loop turn.
constexpr int FrameMs = 16;
// The text's distance from the box's edges, as in Qt's text boxes.
constexpr int Margin = 4;

QString shownRow(QByteArrayView row)
{
    QString out;
    out.reserve(row.size() + 8);
    qint64 col = 0;
    for (const char c : row) {
        const qint64 width = LineStore::advance(c, col);
        if (c == '\t')
            out.append(QString(width, QLatin1Char(' ')));
        else
            out.append(QLatin1Char(c));
        col += width;
    }
    return out;
}

bool isWordByte(char c)
{
    return QChar(QLatin1Char(c)).isLetterOrNumber() || c == '_';
}

// Typed and pasted text as the log holds it: one byte a character; what
// has no one-byte form becomes '?', so the place of every character stays.
QByteArray latin1Input(const QString &text)
{
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    normal.replace(QChar::LineSeparator, QLatin1Char('\n'));
    normal.remove(QChar(0));
    QByteArray bytes(normal.size(), '?');
    for (qsizetype i = 0; i < normal.size(); ++i) {
        if (normal.at(i).unicode() <= 0xff)
            bytes[i] = char(normal.at(i).unicode());
    }
    return bytes;
}

} // namespace

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    LogViewAccessible::install();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    frameTimer.setSingleShot(true);
    frameTimer.setInterval(FrameMs);
    connect(&frameTimer, &QTimer::timeout, this, &LogView::showFrame);
    connect(&blinkTimer, &QTimer::timeout, this, [this] {
        caretShown = !caretShown;
        viewport()->update();
    });
    updateMetrics();
}

void LogView::appendLine(const QByteArray &line)
{
    const qsizetype end = line.indexOf('\0');
    const QByteArrayView shown = end < 0 ? QByteArrayView(line) : QByteArrayView(line).first(end);
    const bool wasEmpty = store.isEmpty();
    store.append(shown);
    if (QAccessible::isActive()) {
        const QString added = QString::fromLatin1(shown.data(), shown.size());
        const qint64 at = store.position({ store.lineCount() - 1, 0 });
        QAccessibleTextInsertEvent inserted(this, int(wasEmpty ? 0 : at - 1),
                                            wasEmpty ? added : QLatin1Char('\n') + added);
        QAccessible::updateAccessibility(&inserted);
    }
    if (!frameTimer.isActive())
        frameTimer.start();
}

void LogView::showFrame()
{
    syncScrollBar();
    viewport()->update();
}

QString LogView::toPlainText() const
{
    const QByteArray all = store.text({ 0, 0 }, { store.lineCount() - 1, store.line(store.lineCount() - 1).size() });
    return QString::fromLatin1(all);
}

QString LogView::selectedText() const
{
    return QString::fromLatin1(store.text(selectionStart(), selectionEnd()));
}

LogView::Cursor LogView::textCursor() const
{
    return Cursor(store.position(caretPos), store.position(anchorPos));
}

void LogView::setCaret(Pos caret, Pos anchor)
{
    auto clamped = [this](Pos p) {
        p.line = std::clamp<qint64>(p.line, 0, store.lineCount() - 1);
        p.col = std::clamp<qint64>(p.col, 0, store.lineLength(p.line));
        return p;
    };
    caretPos = clamped(caret);
    anchorPos = clamped(anchor);
    caretMoved();
}

void LogView::setReadOnly(bool on)
{
    readOnly = on;
    viewport()->update();
}

void LogView::clear()
{
    store.clear();
    caretPos = anchorPos = anchorRow = Pos();
    following = true;
    showFrame();
}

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
        insertText(latin1Input(QGuiApplication::clipboard()->text()));
}

void LogView::deleteSelection()
{
    if (!readOnly && caretPos != anchorPos)
        removeText(selectionStart(), selectionEnd());
}

void LogView::insertText(QByteArrayView text)
{
    if (caretPos != anchorPos)
        removeText(selectionStart(), selectionEnd());
    const qint64 at = store.position(caretPos);
    caretPos = anchorPos = store.insert(caretPos, text);
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent inserted(this, int(at), QString::fromLatin1(text.data(), text.size()));
        QAccessible::updateAccessibility(&inserted);
    }
    showFrame();
    ensureCaretVisible();
    caretMoved();
}

void LogView::removeText(Pos from, Pos to)
{
    if (to < from)
        std::swap(from, to);
    if (QAccessible::isActive()) {
        QAccessibleTextRemoveEvent removed(this, int(store.position(from)),
                                           QString::fromLatin1(store.text(from, to)));
        QAccessible::updateAccessibility(&removed);
    }
    store.remove(from, to);
    caretPos = anchorPos = from;
    if (anchorRow.line >= store.lineCount())
        anchorRow = { store.lineCount() - 1, 0 };
    showFrame();
    ensureCaretVisible();
    caretMoved();
}

// --- geometry ---------------------------------------------------------------

void LogView::updateMetrics()
{
    // Latin-1 text needs no glyph shaping, and every character of the
    // monospaced face is one column wide.
    QFont shown = font();
    shown.setStyleStrategy(QFont::StyleStrategy(shown.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF metrics(shown);
    charWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char(' ')));
    rowHeight = std::max(1, qCeil(metrics.height()));
    ascent = qCeil(metrics.ascent());
    store.setWrapColumns(int((viewport()->width() - 2 * Margin) / charWidth));
    showFrame();
}

int LogView::visibleRows() const
{
    return std::max(1, (viewport()->height() - 2 * Margin) / rowHeight);
}

qint64 LogView::topRow() const
{
    if (following)
        return std::max<qint64>(0, store.rowCount() - visibleRows());
    return store.rowsBefore(anchorRow.line) + anchorRow.col;
}

LogView::Pos LogView::topPos() const
{
    return store.lineAtRow(topRow());
}

void LogView::syncScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    const qint64 last = std::max<qint64>(0, store.rowCount() - visibleRows());
    const qint64 top = std::min(topRow(), last);
    syncing = true;
    bar->setRange(0, int(std::min<qint64>(last, INT_MAX)));
    bar->setPageStep(visibleRows());
    bar->setSingleStep(1);
    bar->setValue(int(std::min<qint64>(top, INT_MAX)));
    syncing = false;
}

void LogView::scrollContentsBy(int, int)
{
    if (syncing)
        return;
    const QScrollBar *bar = verticalScrollBar();
    following = bar->value() >= bar->maximum();
    anchorRow = store.lineAtRow(bar->value());
    viewport()->update();
}

void LogView::scrollToLine(qint64 line)
{
    line = std::clamp<qint64>(line, 0, store.lineCount() - 1);
    anchorRow = { line, 0 };
    following = store.rowsBefore(line) >= store.rowCount() - visibleRows();
    showFrame();
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    store.setWrapColumns(int((viewport()->width() - 2 * Margin) / charWidth));
    anchorRow.col = std::min<qint64>(anchorRow.col, store.rows(anchorRow.line) - 1);
    showFrame();
}

LogView::Pos LogView::rowStartOf(Pos pos, qint64 *row) const
{
    const std::vector<qint64> starts = LineStore::rowStarts(store.line(pos.line), store.wrapColumns());
    qint64 r = qint64(std::upper_bound(starts.begin(), starts.end(), pos.col) - starts.begin()) - 1;
    r = std::max<qint64>(r, 0);
    if (row)
        *row = r;
    return { pos.line, starts[r] };
}

QRect LogView::characterRect(Pos pos) const
{
    qint64 row = 0;
    const Pos start = rowStartOf(pos, &row);
    const QByteArrayView text = store.line(pos.line);
    const qint64 col = LineStore::columnsOf(text.sliced(start.col, std::min<qint64>(pos.col, text.size()) - start.col));
    const qint64 y = (store.rowsBefore(pos.line) + row - topRow()) * rowHeight + Margin;
    const qreal x = Margin + col * charWidth;
    return QRect(qRound(x), int(std::clamp<qint64>(y, INT_MIN / 2, INT_MAX / 2)), qCeil(charWidth), rowHeight);
}

LogView::Pos LogView::posAt(const QPoint &point) const
{
    const qint64 row = topRow() + std::max(0, point.y() - Margin) / rowHeight;
    const Pos at = store.lineAtRow(row);
    if (row >= store.rowCount())
        return { store.lineCount() - 1, store.lineLength(store.lineCount() - 1) };
    const QByteArrayView text = store.line(at.line);
    const std::vector<qint64> starts = LineStore::rowStarts(text, store.wrapColumns());
    const qint64 start = starts[at.col];
    const bool lastRow = at.col + 1 >= qint64(starts.size());
    const qint64 end = lastRow ? text.size() : starts[at.col + 1];
    const qreal x = (point.x() - Margin) / charWidth;
    qint64 col = 0;
    qint64 i = start;
    while (i < end) {
        const qint64 width = LineStore::advance(text[i], col);
        if (col + width / 2.0 > x)
            break;
        col += width;
        ++i;
    }
    // A click past a wrapped row's end stays on that row.
    if (!lastRow && i == end && i > start)
        --i;
    return { at.line, i };
}

void LogView::ensureCaretVisible()
{
    qint64 row = 0;
    rowStartOf(caretPos, &row);
    const qint64 caretRow = store.rowsBefore(caretPos.line) + row;
    const qint64 top = topRow();
    if (caretRow < top) {
        following = false;
        anchorRow = store.lineAtRow(caretRow);
    } else if (caretRow >= top + visibleRows()) {
        anchorRow = store.lineAtRow(caretRow - visibleRows() + 1);
        following = caretRow >= store.rowCount() - 1;
    } else {
        return;
    }
    showFrame();
}

void LogView::caretMoved()
{
    caretShown = true;
    if (hasFocus())
        blinkTimer.start(std::max(QApplication::cursorFlashTime() / 2, 100));
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, int(store.position(caretPos)));
        QAccessible::updateAccessibility(&moved);
    }
}

// --- painting ---------------------------------------------------------------

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    QFont shown = font();
    shown.setStyleStrategy(QFont::StyleStrategy(shown.styleStrategy() | QFont::PreferNoShaping));
    painter.setFont(shown);
    const QPalette &colors = palette();
    painter.setPen(colors.color(QPalette::Text));
    const Pos selFrom = selectionStart();
    const Pos selTo = selectionEnd();
    const bool selecting = selFrom != selTo;
    const int height = viewport()->height();

    const Pos top = topPos();
    int y = Margin;
    for (qint64 line = top.line; line < store.lineCount() && y < height; ++line) {
        const QByteArrayView text = store.line(line);
        const std::vector<qint64> starts = store.rows(line) == 1
                ? std::vector<qint64> { 0 }
                : LineStore::rowStarts(text, store.wrapColumns());
        for (size_t r = line == top.line ? size_t(top.col) : 0; r < starts.size() && y < height; ++r) {
            const qint64 start = starts[r];
            const bool lastRow = r + 1 == starts.size();
            const qint64 end = lastRow ? text.size() : starts[r + 1];
            const QByteArrayView row = text.sliced(start, end - start);
            const QString shownText = shownRow(row);
            painter.drawText(QPointF(Margin, y + ascent), shownText);
            if (selecting && selFrom < Pos { line, end } && Pos { line, start } < selTo) {
                const qint64 from = line == selFrom.line ? std::max(selFrom.col, start) : start;
                qint64 to = line == selTo.line ? std::min(selTo.col, end) : end;
                const qint64 x0 = LineStore::columnsOf(row.first(from - start));
                qint64 x1 = LineStore::columnsOf(row.first(to - start));
                // A selected line break shows as one selected column.
                if (lastRow && line < selTo.line)
                    ++x1;
                const QRectF band(Margin + x0 * charWidth, y, (x1 - x0) * charWidth, rowHeight);
                painter.fillRect(band, colors.brush(QPalette::Highlight));
                painter.save();
                painter.setClipRect(band);
                painter.setPen(colors.color(QPalette::HighlightedText));
                painter.drawText(QPointF(Margin, y + ascent), shownText);
                painter.restore();
            }
            const bool caretHere = caretPos.line == line && caretPos.col >= start
                    && (caretPos.col < end || (lastRow && caretPos.col == end));
            if (caretHere && caretShown && hasFocus()) {
                const qint64 col = LineStore::columnsOf(row.first(caretPos.col - start));
                painter.fillRect(QRectF(Margin + col * charWidth, y, 1, rowHeight), colors.color(QPalette::Text));
            }
            y += rowHeight;
        }
    }
}

// --- input ------------------------------------------------------------------

bool LogView::event(QEvent *event)
{
    // Ctrl+C and the like are the box's own, not the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)
            || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste)
            || key->matches(QKeySequence::Delete)
            || (!key->text().isEmpty() && key->text().at(0).isPrint())) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::Copy))
        copy();
    else if (moveByKey(event) || editByKey(event))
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
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint()
               && !(event->modifiers() & Qt::ControlModifier)) {
        insertText(latin1Input(event->text()));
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
        const QRect at = characterRect(from);
        const int step = operation == QTextCursor::Up ? -rowHeight : rowHeight;
        const QPoint target(at.left(), at.center().y() + step);
        qint64 row = 0;
        rowStartOf(from, &row);
        const qint64 absolute = store.rowsBefore(from.line) + row + (operation == QTextCursor::Up ? -1 : 1);
        if (absolute < 0)
            return { 0, 0 };
        if (absolute >= store.rowCount())
            return { lastLine, store.lineLength(lastLine) };
        // posAt works in view rows; shift the point to the target row.
        const qint64 offset = absolute - topRow();
        const Pos found = posAt(QPoint(target.x(), int(Margin + offset * rowHeight + rowHeight / 2)));
        return found;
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
        insertText(latin1Input(QGuiApplication::clipboard()->text(QClipboard::Selection)));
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
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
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
