#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <thread>

// The reference every answering figure is measured against: a thread doing
// nothing but recvfrom and sendto on 127.0.0.1, replying as told.
class BareResponder
{
public:
    // Returns the reply to a request; a null array sends nothing.
    using Reply = std::function<QByteArray(const QByteArray &request)>;

    // The same receive buffer the program asks for, unless told otherwise.
    explicit BareResponder(Reply reply, int receiveBufferBytes = 4 * 1024 * 1024);
    ~BareResponder();
    BareResponder(const BareResponder &) = delete;
    BareResponder &operator=(const BareResponder &) = delete;

    bool isOpen() const { return fd >= 0; }
    quint16 port() const { return localPort; }
    quint64 answered() const { return count; }

private:
    void serve();

    Reply reply;
    int fd = -1;
    quint16 localPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<quint64> count { 0 };
    std::thread worker;
};
