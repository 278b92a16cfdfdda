#include "barereader.h"

#include "loopbacksocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

constexpr int MaxDatagram = 8192;
constexpr int BatchSize = 64;

} // namespace

BareReader::BareReader(int receiveBufferBytes)
{
    const int socket = openLoopbackSocket(INADDR_LOOPBACK, receiveBufferBytes, BufferRequest::Capped, &localPort);
    if (socket < 0)
        return;
    // Wakes the thread now and then while idle, so that the destructor never waits long.
    const timeval idle { 0, 20000 };
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    fd = socket;
    worker = std::thread([this] { read(); });
}

BareReader::~BareReader()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
    if (fd >= 0)
        ::close(fd);
}

bool BareReader::waitUntilReading(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reading) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BareReader::read()
{
    // Touched before the burst, as the window's receiving thread does.
    std::vector<char> slots(size_t(MaxDatagram + 1) * BatchSize, 0);
    mmsghdr messages[BatchSize];
    iovec vectors[BatchSize];
    sockaddr_in senders[BatchSize];
    reading = true;
    while (!stopping) {
        for (int i = 0; i < BatchSize; ++i) {
            vectors[i] = { slots.data() + i * (MaxDatagram + 1), size_t(MaxDatagram + 1) };
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int read = ::recvmmsg(fd, messages, BatchSize, MSG_WAITFORONE, nullptr);
        if (read > 0)
            count += quint64(read);
    }
}
