#pragma once

#include <QByteArray>

// The board's side of the protocol: an LED and the answer to each command.
class BoardResponder
{
public:
    // frame must be a command frame. Command 11 with exactly "ON" or "OFF"
    // sets the LED and is answered with its new state; anything else is
    // acknowledged.
    QByteArray answer(const QByteArray &frame);

    bool ledOn() const { return led; }

private:
    bool led = false;
};
