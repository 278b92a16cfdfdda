#include "bareresponder.h"

#include "loopbacksocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int MaxDatagram = 8192;

} // namespace

BareResponder::BareResponder(Reply reply, int receiveBufferBytes)
    : reply(std::move(reply))
{
    const int socket = openLoopbackSocket(INADDR_LOOPBACK, receiveBufferBytes, BufferRequest::Capped, &localPort);
    if (socket < 0)
        return;
    fd = socket;
    worker = std::thread([this] { serve(); });
}

BareResponder::~BareResponder()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
    if (fd >= 0)
        ::close(fd);
}

void BareResponder::serve()
{
    std::vector<char> buffer(MaxDatagram + 1);
    while (!stopping) {
        pollfd entry { fd, POLLIN, 0 };
        // Short polls so that the destructor never waits long.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        sockaddr_in sender {};
        socklen_t length = sizeof sender;
        const ssize_t size = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr *>(&sender), &length);
        if (size < 0 || size > MaxDatagram)
            continue;
        const QByteArray answer = reply(QByteArray(buffer.data(), size));
        if (answer.isNull())
            continue;
        ::sendto(fd, answer.constData(), size_t(answer.size()), 0,
                 reinterpret_cast<sockaddr *>(&sender), length);
        ++count;
    }
}
