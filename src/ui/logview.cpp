#include "logview.h"

LogView::LogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    // An undo record per appended line would grow without bound.
    setUndoRedoEnabled(false);
}

void LogView::appendLine(const QByteArray &line)
{
    const qsizetype end = line.indexOf('\0');
    appendPlainText(QString::fromLatin1(end < 0 ? line : line.left(end)));
}

void LogView::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    // Tab stops every eight characters, as in a classic text box, so the
    // TAB of a traffic line lands near the column heading's "<CMD>".
    if (event->type() == QEvent::FontChange)
        setTabStopDistance(8 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}
