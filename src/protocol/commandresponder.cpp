#include "commandresponder.h"

#include "answerrules.h"
#include "commandframe.h"

QByteArray CommandResponder::answer(const QByteArray &datagram)
{
    if (!CommandFrame::isFrame(datagram))
        return QByteArray();
    const TUDP_Data command = CommandFrame::unpackCommand(datagram, {}, 0, {}, 0);
    const AnswerRules::Answer reply = AnswerRules::answer(command.Cmd, command.OptParam, led, echo);
    led = reply.ledOn;
    return CommandFrame::build(reply.cmd, reply.text);
}
