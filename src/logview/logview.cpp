#include "logview.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// About one screen frame: a log that takes thousands of lines a second is
// repainted at most this often, not once per line or per event-loop turn.
constexpr int FrameMs = 16;

// What a line costs the store besides its characters: its end offset and its
// time (a duration, where a log keeps one, is not counted: one a sent command).
constexpr qint64 LineBookkeeping = 8;

// Characters, the newlines between lines included, and their bookkeeping.
qint64 storedBytes(const LineStore &store)
{
    return store.characterCount() + LineBookkeeping * store.lineCount();
}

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

} // namespace

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // Opaque: a new frame's scroll bar repaint then stops at the log instead
    // of repainting the group box and window behind it (no visible change).
    setAutoFillBackground(true);
    frameTimer.setSingleShot(true);
    frameTimer.setInterval(FrameMs);
    connect(&frameTimer, &QTimer::timeout, this, &LogView::showFrame);
    connect(&blinkTimer, &QTimer::timeout, this, [this] {
        caretShown = !caretShown;
        viewport()->update();
    });
    // A log inside a window takes its face from it and usually gets its own
    // right after: measured then, or when polished, not in a face never shown.
    if (!parent)
        updateMetrics();
}

void LogView::appendLine(const QByteArray &line)
{
    LineStore::Stamp now;
    now.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    appendLine(line, now);
}

void LogView::appendLine(const QByteArray &line, LineStore::Stamp stamp)
{
    const qsizetype end = line.indexOf('\0');
    const QByteArrayView shown = end < 0 ? QByteArrayView(line) : QByteArrayView(line).first(end);
    const bool wasEmpty = store.isEmpty();
    store.append(shown, stamp);
    if (ceiling > 0 && storedBytes(store) > ceiling)
        dropOldestLines();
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

void LogView::dropOldestLines()
{
    // A tenth below the ceiling, so that dropping happens once in many lines.
    const qint64 freeBytes = storedBytes(store) - ceiling + ceiling / 10;
    // The line that says how many went is replaced along with the oldest.
    const qint64 notice = dropped > 0 ? 1 : 0;
    qint64 drop = notice;
    qint64 freed = 0;
    for (; freed < freeBytes && drop < store.lineCount() - 1; ++drop)
        freed += store.lineLength(drop) + 1 + LineBookkeeping;
    if (drop == notice)
        return;
    dropped += drop - notice;
    store.remove({ 0, 0 }, { drop, 0 });
    store.insert({ 0, 0 }, QByteArray("[" + QByteArray::number(dropped)
                                      + " older lines dropped: this log reached its memory limit]\n"));
    // What pointed into the dropped lines now points at the log's start.
    const qint64 shift = drop - 1;
    for (Pos *pos : { &caretPos, &anchorPos, &anchorRow })
        *pos = pos->line > shift ? Pos { pos->line - shift, pos->col } : Pos();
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
    dropped = 0;
    caretPos = anchorPos = anchorRow = Pos();
    following = true;
    showFrame();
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
    metricsKnown = true;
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
    scrollToRow(store.rowsBefore(std::clamp<qint64>(line, 0, store.lineCount() - 1)));
}

void LogView::scrollToRow(qint64 row)
{
    anchorRow = store.lineAtRow(row);
    following = row >= store.rowCount() - visibleRows();
    showFrame();
}

qint64 LogView::caretRow() const
{
    qint64 row = 0;
    rowStartOf(caretPos, &row);
    return store.rowsBefore(caretPos.line) + row;
}

void LogView::showFound(Pos from, Pos to)
{
    setCaret(to, from);
    const qint64 row = caretRow();
    const qint64 top = topRow();
    if (row >= top && row < top + visibleRows())
        return;
    // A third down from the top, so that what comes before shows too; the
    // row itself, as a match may lie deep in a long wrapped line.
    scrollToRow(std::max<qint64>(0, row - visibleRows() / 3));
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
    return posAtRow(topRow() + std::max(0, point.y() - Margin) / rowHeight, point.x());
}

LogView::Pos LogView::posAtRow(qint64 row, int x) const
{
    if (row >= store.rowCount())
        return { store.lineCount() - 1, store.lineLength(store.lineCount() - 1) };
    const Pos at = store.lineAtRow(row);
    const QByteArrayView text = store.line(at.line);
    const std::vector<qint64> starts = LineStore::rowStarts(text, store.wrapColumns());
    const qint64 start = starts[at.col];
    const bool lastRow = at.col + 1 >= qint64(starts.size());
    const qint64 end = lastRow ? text.size() : starts[at.col + 1];
    const qreal column = (x - Margin) / charWidth;
    qint64 col = 0;
    qint64 i = start;
    while (i < end) {
        const qint64 width = LineStore::advance(text[i], col);
        if (col + width / 2.0 > column)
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
    const qint64 row = caretRow();
    const qint64 top = topRow();
    if (row < top) {
        following = false;
        anchorRow = store.lineAtRow(row);
    } else if (row >= top + visibleRows()) {
        anchorRow = store.lineAtRow(row - visibleRows() + 1);
        following = row >= store.rowCount() - 1;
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

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}
