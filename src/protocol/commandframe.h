#pragma once

#include "tudp_data.h"

#include <QByteArray>

// Command frame: '{', one command byte, '}', then the parameter text.
namespace CommandFrame {

constexpr char Open = '{';
constexpr char Close = '}';
constexpr int HeadSize = 3;

// Only the low 8 bits of cmd go into the frame.
QByteArray build(qint32 cmd, const QByteArray &text);

// Byte 1 is never examined: any command byte, braces included, is valid.
bool isFrame(const QByteArray &datagram);

// Listener side: CmdText holds the command byte's decimal digits.
// The datagram must be a frame.
TUDP_Data unpackCommand(const QByteArray &datagram, const QByteArray &peerIp, qint32 peerPort,
                        const QByteArray &localIp, qint32 localPort);

// Sender side: fills CmdText (the command byte as a one-character text), Cmd
// and OptParam from reply.RawText, which must be a frame.
void unpackReply(TUDP_Data &reply);

} // namespace CommandFrame
