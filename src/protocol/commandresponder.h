#pragma once

#include <QByteArray>

// The tool's answering side with its LED state of its own, for programs that
// have no window to keep it.
class CommandResponder
{
public:
    explicit CommandResponder(bool echo = false) : echo(echo) {}

    // The reply frame to a datagram, or a null array for one that is no frame.
    QByteArray answer(const QByteArray &datagram);

    bool ledOn() const { return led; }

private:
    bool echo;
    bool led = false;
};
