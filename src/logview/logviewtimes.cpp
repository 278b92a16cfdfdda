// The log's tooltips, which tell when each line came, by mouse and by
// keyboard, and the find keys it hands on to a find bar.
#include "logview.h"

#include <QAccessible>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// Ctrl+F1: GTK's key for the focused widget's tooltip.
bool isTimeKey(const QKeyEvent *key)
{
    return key->key() == Qt::Key_F1 && key->modifiers() == Qt::ControlModifier;
}

} // namespace

QString LogView::timeText(qint64 line) const
{
    const LineStore::Stamp stamp = store.stamp(line);
    QString text = stamp.hasTime() ? QDateTime::fromMSecsSinceEpoch(stamp.msecsSinceEpoch).toString(TimeFormat)
                                   : tr("No time: typed or pasted in");
    if (stamp.hasDuration())
        text += QLatin1Char('\n') + durationCaption + QLatin1Char(' ')
                + QString::number(double(stamp.durationUs) / 1000.0, 'f', 3) + QStringLiteral(" ms");
    return text;
}

bool LogView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        showTimeAt(static_cast<QHelpEvent *>(event));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LogView::showTimeAt(QHelpEvent *event)
{
    const int y = event->pos().y();
    const qint64 row = topRow() + std::max(0, y - Margin) / rowHeight;
    if (y < Margin || row >= store.rowCount() || store.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return;
    }
    const qint64 line = store.lineAtRow(row).line;
    // The tooltip stays while the pointer is over any row of the line.
    const qint64 top = (store.rowsBefore(line) - topRow()) * rowHeight + Margin;
    const QRect rows(0, int(std::max<qint64>(top, INT_MIN / 2)), viewport()->width(),
                     int(std::min<qint64>(store.rows(line) * qint64(rowHeight), INT_MAX / 2)));
    QToolTip::showText(event->globalPos(), timeText(line), viewport(), rows);
}

void LogView::showCaretTime()
{
    const QString text = timeText(caretPos.line);
    const QRect caret = characterRect(caretPos);
    QToolTip::showText(viewport()->mapToGlobal(caret.bottomLeft()), text, viewport(), caret);
    // The accessible description is the caret line's time: a change tells
    // a screen reader to read it now.
    if (QAccessible::isActive()) {
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
}

bool LogView::isFindOrTimeKey(const QKeyEvent *key)
{
    return isTimeKey(key) || key->matches(QKeySequence::Find) || key->matches(QKeySequence::FindNext)
            || key->matches(QKeySequence::FindPrevious);
}

void LogView::noteTimeKey(const QKeyEvent *key)
{
    if (isTimeKey(key))
        timeWasShown = QToolTip::isVisible() && QToolTip::text() == timeText(caretPos.line);
}

void LogView::keyReleaseEvent(QKeyEvent *event)
{
    // Some systems hide a tooltip at any key press, this one's own
    // included: the time shows once the key is let go.
    if (isTimeKey(event) && !event->isAutoRepeat()) {
        if (!timeWasShown)
            showCaretTime();
        timeWasShown = false;
        event->accept();
        return;
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

bool LogView::findOrTimeByKey(QKeyEvent *event)
{
    if (isTimeKey(event)) {
        if (timeWasShown)
            QToolTip::hideText();
    } else if (event->matches(QKeySequence::Find)) {
        emit findRequested();
    } else if (event->matches(QKeySequence::FindNext)) {
        emit findNextRequested();
    } else if (event->matches(QKeySequence::FindPrevious)) {
        emit findPreviousRequested();
    } else {
        return false;
    }
    return true;
}
