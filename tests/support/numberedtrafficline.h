#pragma once

#include <QByteArray>

// Line number n as the window logs traffic (36 bytes), what the log, find and
// save benchmarks and their tests fill logs with: its bytes stay as they are
// so the figures stay comparable. Text for a log only, never sent.
inline QByteArray numberedTrafficLine(qint64 number)
{
    return "127.0.0.200:33333\t<  5> - " + QByteArray::number(number).rightJustified(10, '0');
}
