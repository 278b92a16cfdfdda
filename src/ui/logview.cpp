#include "logview.h"

#include <QScopeGuard>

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
    // Following the end scrolls the view, which moves its pixels once per
    // line; under a flood one repaint per event-loop turn costs far less.
    QWidget *view = viewport();
    const bool repaintLater = view->updatesEnabled();
    if (repaintLater)
        view->setUpdatesEnabled(false);
    const auto restore = qScopeGuard([view, repaintLater] {
        if (repaintLater)
            view->setUpdatesEnabled(true);
    });
    appendPlainText(QString::fromLatin1(end < 0 ? line : line.left(end)));
}

void LogView::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    // Tab stops every eight characters, as in a classic text box, so the
    // TAB of a traffic line lands near the column heading's "<CMD>".
    setTabStopDistance(8 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    // Latin-1 text needs no glyph shaping; laying out each appended line
    // without it takes half the time, and the glyphs are the same.
    QFont font = document()->defaultFont();
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    document()->setDefaultFont(font);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}
