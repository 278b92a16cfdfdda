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

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}
