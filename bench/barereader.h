#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

// The reference for what a socket keeps of a burst while nothing answers:
// a thread of its own blocked in recvmmsg on 127.0.0.1, counting what it
// reads and doing nothing else.
class BareReader
{
public:
    explicit BareReader(int receiveBufferBytes);
    ~BareReader();
    BareReader(const BareReader &) = delete;
    BareReader &operator=(const BareReader &) = delete;

    bool isOpen() const { return fd >= 0; }
    quint16 port() const { return localPort; }
    quint64 received() const { return count; }
    // Waits until the thread has its buffers and is about to block in its
    // first read, as the window's receiving thread is once bound.
    bool waitUntilReading(int timeoutMs) const;

private:
    void read();

    int fd = -1;
    quint16 localPort = 0;
    std::atomic<bool> reading { false };
    std::atomic<bool> stopping { false };
    std::atomic<quint64> count { 0 };
    std::thread worker;
};
