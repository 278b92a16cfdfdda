#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Reads an integer as typed into a field: leading blanks, one optional sign,
// then decimal digits or hex digits after "$", "x", "X", "0x" or "0X".
// Nothing may follow. Decimal must fit 32 bits signed; hex takes up to
// 8 significant digits as a 32-bit two's-complement pattern.
std::optional<qint32> parseInteger(const QString &text);

// Plain decimal, '-' for negatives, no fill.
QByteArray formatInteger(qint32 value);
