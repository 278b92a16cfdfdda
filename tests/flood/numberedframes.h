#pragma once

#include <QByteArray>

// Command frames for the flood tests, numbered so that every log line and
// every echoed reply names the datagram it is about.
inline QByteArray frame(int cmd, const QByteArray &text = QByteArray())
{
    return QByteArray(1, '{') + char(cmd) + '}' + text;
}

inline QByteArray numbered(int cmd, int number)
{
    return frame(cmd, QByteArray::number(number).rightJustified(8, '0'));
}

// The number a numbered frame carries, or -1.
inline int numberIn(const QByteArray &frameBytes)
{
    bool ok = false;
    const int number = frameBytes.mid(3, 8).toInt(&ok);
    return ok ? number : -1;
}
