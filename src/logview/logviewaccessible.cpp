#include "logviewaccessible.h"

#include "latin1text.h"
#include "logview.h"

#include <QTextBoundaryFinder>

namespace {

QAccessibleInterface *makeAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView *>(object));
    return nullptr;
}

} // namespace

LogViewAccessible::LogViewAccessible(LogView *view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

void LogViewAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(makeAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

LogView *LogViewAccessible::view() const
{
    return static_cast<LogView *>(widget());
}

void *LogViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    s.editable = !view()->isReadOnly();
    s.readOnly = view()->isReadOnly();
    return s;
}

QString LogViewAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return view()->toPlainText();
    // When the caret's line came, as its tooltip says; Ctrl+F1 has it read.
    if (type == QAccessible::Description && view()->accessibleDescription().isEmpty()) {
        if (view()->lines().isEmpty())
            return QString();
        return view()->timeText(view()->caret().line).replace(QLatin1Char('\n'), QStringLiteral(", "));
    }
    return QAccessibleWidget::text(type);
}

void LogViewAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    const LogView::Cursor cursor = view()->textCursor();
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !cursor.hasSelection())
        return;
    *startOffset = cursor.selectionStart();
    *endOffset = cursor.selectionEnd();
}

int LogViewAccessible::selectionCount() const
{
    return view()->textCursor().hasSelection() ? 1 : 0;
}

void LogViewAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->setCaret(view()->caret(), view()->caret());
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const LineStore &lines = view()->lines();
    view()->setCaret(lines.posAt(endOffset), lines.posAt(startOffset));
}

int LogViewAccessible::cursorPosition() const
{
    return view()->textCursor().position();
}

void LogViewAccessible::setCursorPosition(int position)
{
    const LineStore::Pos at = view()->lines().posAt(position);
    view()->setCaret(at, at);
}

QString LogViewAccessible::text(int startOffset, int endOffset) const
{
    const LineStore &lines = view()->lines();
    return QString::fromLatin1(lines.text(lines.posAt(startOffset), lines.posAt(endOffset)));
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const
{
    // Every boundary but the whole text lies within one line: look there
    // rather than at the log's every line.
    const LineStore &lines = view()->lines();
    const LineStore::Pos at = lines.posAt(offset);
    const qint64 lineStart = lines.position({ at.line, 0 });
    const QByteArrayView bytes = lines.line(at.line);
    const QString line = QString::fromLatin1(bytes.data(), bytes.size());
    if (boundaryType == QAccessible::NoBoundary)
        return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary
        || line.isEmpty()) {
        *startOffset = int(lineStart);
        *endOffset = int(lineStart + line.size());
        return line;
    }
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
    if (boundaryType == QAccessible::WordBoundary)
        type = QTextBoundaryFinder::Word;
    else if (boundaryType == QAccessible::SentenceBoundary)
        type = QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(type, line);
    finder.setPosition(int(std::min<qint64>(at.col, line.size() - 1)));
    const int end = finder.toNextBoundary();
    const int start = finder.toPreviousBoundary();
    *startOffset = int(lineStart + start);
    *endOffset = int(lineStart + (end < 0 ? line.size() : end));
    return line.mid(start, *endOffset - *startOffset);
}

int LogViewAccessible::characterCount() const
{
    return int(view()->lines().characterCount());
}

QRect LogViewAccessible::characterRect(int offset) const
{
    const QRect local = view()->characterRect(view()->lines().posAt(offset));
    return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int LogViewAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    return int(view()->lines().position(view()->posAt(local)));
}

void LogViewAccessible::scrollToSubstring(int startIndex, int)
{
    view()->scrollToLine(view()->lines().posAt(startIndex).line);
}

QString LogViewAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return QString();
}

void LogViewAccessible::deleteText(int startOffset, int endOffset)
{
    if (view()->isReadOnly())
        return;
    const LineStore &lines = view()->lines();
    view()->removeText(lines.posAt(startOffset), lines.posAt(endOffset));
}

void LogViewAccessible::insertText(int offset, const QString &text)
{
    if (view()->isReadOnly())
        return;
    const LineStore::Pos at = view()->lines().posAt(offset);
    view()->setCaret(at, at);
    view()->insertText(toLogText(text));
}

void LogViewAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (view()->isReadOnly())
        return;
    const LineStore &lines = view()->lines();
    view()->setCaret(lines.posAt(endOffset), lines.posAt(startOffset));
    view()->insertText(toLogText(text));
}
