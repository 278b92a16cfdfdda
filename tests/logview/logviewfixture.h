#pragma once

#include "logview.h"

#include <QAccessible>
#include <QFont>
#include <QRect>

// What the log's suites share: the log dressed as the window dresses it, and
// where it draws a character.

inline void dressLikeTheWindow(LogView &log)
{
    QFont font;
    font.setFamilies({ QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier") });
    font.setPixelSize(12);
    log.setFont(font);
    log.resize(361, 153);
}

// Where a character is drawn in the viewport, as a screen reader learns it.
inline QRect characterRect(LogView &log, LineStore::Pos pos)
{
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&log)->textInterface();
    const QRect global = text->characterRect(int(log.lines().position(pos)));
    return QRect(log.viewport()->mapFromGlobal(global.topLeft()), global.size());
}

inline QPoint pointOf(LogView &log, LineStore::Pos pos)
{
    // Just right of the character's left edge: the caret goes before it.
    const QRect rect = characterRect(log, pos);
    return QPoint(rect.left() + 1, rect.center().y());
}
