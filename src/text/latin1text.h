#pragma once

#include <QByteArray>
#include <QString>

// Text as bytes, one per character: the one conversion from what a person
// typed to what is logged or sent. A character with no one-byte form becomes
// '?', so every character keeps its place; `exact` tells a caller that must
// not substitute (a datagram) to refuse the text instead.
struct Latin1Text
{
    QByteArray bytes;
    bool exact = true;
};

Latin1Text toLatin1Text(const QString &text);

// The first character of text with no one-byte form, both halves of a
// surrogate pair together; empty when every character has one.
QString firstCharacterBeyondLatin1(const QString &text);

// Text as a log takes it in, typed, pasted or from a screen reader: every
// line break ("\r\n", '\r', U+2028, U+2029) becomes '\n', a 0 character is
// dropped (a log line ends there), the rest as toLatin1Text.
QByteArray toLogText(const QString &text);
