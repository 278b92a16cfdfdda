#include "logview.h"

namespace {

// About one screen frame: a log that takes thousands of lines a second is
// repainted at most this often, not once per line or per event-loop turn.
constexpr int RepaintIntervalMs = 16;

} // namespace

LogView::LogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    // An undo record per appended line would grow without bound.
    setUndoRedoEnabled(false);
    repaintTimer.setSingleShot(true);
    repaintTimer.setInterval(RepaintIntervalMs);
    connect(&repaintTimer, &QTimer::timeout, this, &LogView::repaintHeldLines);
}

void LogView::appendLine(const QByteArray &line)
{
    const qsizetype end = line.indexOf('\0');
    // Held updates also spare the scroll to the end, which would move the
    // view's pixels once per line. Whatever else repaints the window still
    // paints the log as it stands.
    if (!repaintHeld && updatesEnabled()) {
        setUpdatesEnabled(false);
        repaintHeld = true;
        repaintTimer.start();
    }
    appendPlainText(QString::fromLatin1(end < 0 ? line : line.left(end)));
}

void LogView::repaintHeldLines()
{
    if (!repaintHeld)
        return;
    repaintHeld = false;
    setUpdatesEnabled(true);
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
