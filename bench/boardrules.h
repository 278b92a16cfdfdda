#pragma once

#include <QByteArray>

// The answers the window gives to the board's commands with "Send Echo"
// clear, for the bare reference to give the same.
class BoardRules
{
public:
    static QByteArray frame(int cmd, const QByteArray &text = QByteArray())
    {
        return QByteArray(1, '{') + char(cmd) + '}' + text;
    }

    // The reply to a request, or a null array for a datagram that is no frame.
    QByteArray answer(const QByteArray &request)
    {
        if (request.size() < 3 || request[0] != '{' || request[2] != '}')
            return QByteArray();
        switch (quint8(request[1])) {
        case 1:
            ledOn = !ledOn;
            return frame(11, ledOn ? "ON" : "OFF");
        case 200:
            return frame(200, "");
        default:
            return frame(255, "ACK");
        }
    }

private:
    bool ledOn = false;
};
