#include "answerrules.h"

#include "commandframe.h"
#include "udp_routines.h"

namespace AnswerRules {

Answer answer(qint32 cmd, const QByteArray &text, bool ledOn, bool echo)
{
    Answer reply;
    reply.ledOn = ledOn;
    switch (cmd) {
    case CommandCode::Toggle:
        reply.ledOn = !ledOn;
        reply.cmd = CommandCode::LedState;
        reply.text = reply.ledOn ? ReplyText::On : ReplyText::Off;
        break;
    case CommandCode::Quiet:
        // Nothing to say: an empty frame that repeats the command.
        reply.cmd = CommandCode::Quiet;
        break;
    default:
        reply.cmd = CommandCode::Ack;
        reply.text = ReplyText::Ack;
        break;
    }
    if (echo) {
        reply.cmd = cmd;
        reply.text = text;
    }
    return reply;
}

QByteArray answerFrame(const QByteArray &datagram, bool *ledOn, bool echo)
{
    if (!CommandFrame::isFrame(datagram))
        return QByteArray();
    const TUDP_Data command = CommandFrame::unpackCommand(datagram, {}, 0, {}, 0);
    const Answer reply = answer(command.Cmd, command.OptParam, *ledOn, echo);
    *ledOn = reply.ledOn;
    return CommandFrame::build(reply.cmd, reply.text);
}

bool ledAfterReply(qint32 cmd, const QByteArray &text, bool ledOn)
{
    if (cmd != CommandCode::LedState)
        return ledOn;
    if (text == ReplyText::On)
        return true;
    if (text == ReplyText::Off)
        return false;
    return ledOn;
}

std::optional<bool> ledInReply(qint32 cmd, const QByteArray &text)
{
    const bool ifOff = ledAfterReply(cmd, text, false);
    if (ifOff != ledAfterReply(cmd, text, true))
        return std::nullopt;
    return ifOff;
}

} // namespace AnswerRules
