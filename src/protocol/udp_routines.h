#pragma once

// The command protocol shared by the send and the answering side.
#include "commandframe.h"
#include "integertext.h"
#include "trafficline.h"
#include "tudp_data.h"

namespace CommandCode {
constexpr qint32 Toggle = 1;
constexpr qint32 LedState = 11;
constexpr qint32 Quiet = 200;
constexpr qint32 Ack = 255;
} // namespace CommandCode

// The tool listens on Listener; the board takes commands on Board.
namespace DefaultPort {
constexpr quint16 Listener = 33333;
constexpr quint16 Board = 33334;
} // namespace DefaultPort

// The window's starting command: the one every board answers, so the
// command-line program's default, the discovery's frame and the bridge's poll.
namespace StartingCommand {
constexpr qint32 Cmd = CommandCode::Quiet;
inline const QByteArray Text = QByteArrayLiteral("Hi Quirnel");
} // namespace StartingCommand

namespace ReplyText {
inline const QByteArray On = QByteArrayLiteral("ON");
inline const QByteArray Off = QByteArrayLiteral("OFF");
inline const QByteArray Ack = QByteArrayLiteral("ACK");
} // namespace ReplyText
