#include "boardresponder.h"

#include "udp_routines.h"

QByteArray BoardResponder::answer(const QByteArray &frame)
{
    const TUDP_Data command = CommandFrame::unpackCommand(frame, {}, 0, {}, 0);
    if (command.Cmd == CommandCode::LedState
        && (command.OptParam == ReplyText::On || command.OptParam == ReplyText::Off)) {
        led = command.OptParam == ReplyText::On;
        return CommandFrame::build(CommandCode::LedState, led ? ReplyText::On : ReplyText::Off);
    }
    return CommandFrame::build(CommandCode::Ack, ReplyText::Ack);
}
