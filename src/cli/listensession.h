#pragma once

#include "clioptions.h"

#include <QObject>

class ListenerBinding;
class UdpListener;

// The listen command: the window's answering side, with the LED kept here.
class ListenSession : public QObject
{
    Q_OBJECT

public:
    explicit ListenSession(const CliOptions &options, QObject *parent = nullptr);

    // Binds the port; false (reported) when it is taken.
    bool start();
    // Closes the socket: the port is free on return.
    void stop();

private:
    void datagramReceived(const QByteArray &data, const ListenerBinding &binding);

    const CliOptions &options;
    UdpListener *listener;
    bool ledOn = false;
};
