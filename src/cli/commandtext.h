#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// One command to send: the number as typed (only its low 8 bits go into the
// frame) and the parameter bytes.
struct SendCommand
{
    qint32 cmd = 0;
    QByteArray text;
};

// COMMAND in the window's syntax (decimal, or hex after "$", "x" or "0x");
// TEXT with \xNN and \\ for bytes a shell cannot pass, every other character
// as its one Latin-1 byte. On failure *error says why.
std::optional<SendCommand> readCommand(const QString &cmd, const QString &text, QString *error);

// A line of standard input: COMMAND, then after one blank the TEXT to the
// end of the line. An empty line or one starting with '#' is no command:
// nullopt with an empty *error.
std::optional<SendCommand> readCommandLine(const QByteArray &line, QString *error);
