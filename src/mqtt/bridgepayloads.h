#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the bridge reads from the broker: the payloads of a board's
// led/set and command topics, checked before anything is sent.
namespace BridgePayloads {

// Longer payloads are refused unread: no LED word is longer than
// MaxLedSetBytes, and a command's text fits one datagram.
constexpr qsizetype MaxLedSetBytes = 16;
constexpr qsizetype MaxCommandBytes = 64 * 1024;

enum class LedRequest { On, Off, Toggle };

// ON, OFF or TOGGLE, in any case, blanks around allowed.
std::optional<LedRequest> parseLedSet(const QByteArray &payload, QString *error);

struct Command
{
    qint32 cmd = 0;
    QByteArray text;
};

// A JSON object {"command": N, "text": "..."}: the command a number, or a
// string read as the window reads it (decimal, or hex after $, x or 0x);
// the text optional, one byte per character with \xNN and \\ as on the
// command line. No other key.
std::optional<Command> parseCommand(const QByteArray &payload, QString *error);

} // namespace BridgePayloads
