#pragma once

#include "fakeboard.h"
#include "formcontrols.h"
#include "messageboxcatcher.h"
#include "udplistener.h"

#include <QtTest>

// The shown window with "Send Echo" set, its listener opened anew with the
// buffers a test asks for, and "Send UDP" aimed at a silent board on
// 127.0.0.1: a click waits waitMs, then shows the time-out box, which the
// catcher closes.
struct WaitingWindow
{
    TForm1 form { 0 };
    FormControls c { form };
    MessageBoxCatcher boxes;
    FakeBoard silentBoard;
    UdpListener *listener = nullptr;

    // sendBufferBytes 0 leaves the system's.
    bool open(int receiveBufferBytes, int sendBufferBytes, int waitMs)
    {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        c.echo->setChecked(true);
        listener = form.findChild<UdpListener *>();
        if (!listener)
            return false;
        listener->setReceiveBufferBytes(receiveBufferBytes);
        listener->setSendBufferBytes(sendBufferBytes);
        if (!listener->listen(0))
            return false;
        c.address->setText(QStringLiteral("127.0.0.1"));
        c.port->setText(QString::number(silentBoard.port()));
        c.timeout->setText(QString::number(waitMs));
        return true;
    }
};
