#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// How the tool answers the board's commands and reads the board's replies.
// Pure functions: the caller keeps the LED state and passes it in.
namespace AnswerRules {

struct Answer
{
    qint32 cmd = 0;
    QByteArray text;
    bool ledOn = false; // the LED state after the command
};

// The reply to a board command: a toggle request flips the LED and reports
// it, 200 gets an empty frame, anything else an acknowledgement. With echo
// the command itself goes back; a toggle request still flips the LED.
Answer answer(qint32 cmd, const QByteArray &text, bool ledOn, bool echo);

// answer() from datagram to reply frame, for a responder that keeps nothing
// else: *ledOn is the state before and becomes the state after. A null
// array for a datagram that is no command frame.
QByteArray answerFrame(const QByteArray &datagram, bool *ledOn, bool echo = false);

// The LED state after a reply to a sent command: only 11 with exactly "ON"
// or "OFF" sets it.
bool ledAfterReply(qint32 cmd, const QByteArray &text, bool ledOn);

// The LED state a reply tells whatever the state before it: nullopt unless
// ledAfterReply sets it.
std::optional<bool> ledInReply(qint32 cmd, const QByteArray &text);

} // namespace AnswerRules
