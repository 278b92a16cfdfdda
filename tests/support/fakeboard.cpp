#include "fakeboard.h"

#include <stdexcept>

FakeBoard::FakeBoard(Responder responder, quint32 ipv4)
    : responder(std::move(responder)),
      mainSocket(ipv4),
      secondSocket(ipv4)
{
    if (!mainSocket.isOpen() || !secondSocket.isOpen())
        throw std::runtime_error("fake board: no loopback socket");
    worker = std::thread([this] { serve(); });
}

FakeBoard::~FakeBoard()
{
    stopping = true;
    worker.join();
}

void FakeBoard::serve()
{
    while (!stopping) {
        quint16 senderPort = 0;
        quint32 senderIp = 0;
        // Short waits so the destructor never waits long.
        const std::optional<QByteArray> request = mainSocket.receive(20, &senderPort, &senderIp);
        if (!request)
            continue;
        const qint64 at = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
        const std::vector<Reply> replies = responder ? responder(*request) : std::vector<Reply>();
        for (const Reply &reply : replies)
            (reply.fromOtherPort ? secondSocket : mainSocket).sendTo(senderIp, senderPort, reply.bytes);
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.append(*request);
            arrivals.append(at);
        }
        arrived.notify_all();
    }
}

QList<QByteArray> FakeBoard::received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

QList<qint64> FakeBoard::arrivalTimes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals;
}

bool FakeBoard::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return requests.size() >= count; });
}

bool FakeBoard::sendTo(quint16 port, const QByteArray &datagram) const
{
    return mainSocket.send(port, datagram);
}
