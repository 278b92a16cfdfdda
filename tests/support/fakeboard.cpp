#include "fakeboard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int openLoopbackSocket(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

FakeBoard::FakeBoard(Responder responder)
    : responder(std::move(responder))
{
    mainSocket = openLoopbackSocket(&mainPort);
    secondSocket = openLoopbackSocket(&secondPort);
    worker = std::thread([this] { serve(); });
}

FakeBoard::~FakeBoard()
{
    stopping = true;
    worker.join();
    ::close(mainSocket);
    ::close(secondSocket);
}

void FakeBoard::serve()
{
    std::vector<char> buffer(70000);
    while (!stopping) {
        pollfd entry { mainSocket, POLLIN, 0 };
        // Short polls so the destructor never waits long.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        sockaddr_in sender {};
        socklen_t length = sizeof sender;
        const ssize_t size = ::recvfrom(mainSocket, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr *>(&sender), &length);
        if (size < 0)
            continue;
        const QByteArray request(buffer.data(), size);
        const qint64 at = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
        const std::vector<Reply> replies = responder ? responder(request) : std::vector<Reply>();
        for (const Reply &reply : replies) {
            const int fd = reply.fromOtherPort ? secondSocket : mainSocket;
            ::sendto(fd, reply.bytes.constData(), reply.bytes.size(), 0,
                     reinterpret_cast<sockaddr *>(&sender), length);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.append(request);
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
    const sockaddr_in target = loopback(port);
    return ::sendto(mainSocket, datagram.constData(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr *>(&target), sizeof target)
            == datagram.size();
}
