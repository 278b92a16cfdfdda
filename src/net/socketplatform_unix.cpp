#include "socketplatform.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/errqueue.h>
#endif

namespace {

// Written by the signal handler, read on the window's thread.
int stopSignalPipe[2] = { -1, -1 };

void writeStopByte(int signalNumber)
{
    const int saved = errno;
    const char byte = char(signalNumber);
    // A full pipe already holds a request; nothing more to say.
    [[maybe_unused]] const ssize_t written = ::write(stopSignalPipe[1], &byte, 1);
    errno = saved;
}

bool makeStopSignalPipe()
{
    if (::pipe(stopSignalPipe) != 0)
        return false;
    for (int end : stopSignalPipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

} // namespace

namespace SocketPlatform {

bool enablePortUnreachableReports(qintptr fd)
{
#ifdef Q_OS_LINUX
    // Linux drops ICMP errors for unconnected UDP sockets unless asked;
    // IP_RECVERR queues them so the next wait sees the refused port.
    const int on = 1;
    return ::setsockopt(int(fd), IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
#else
    // BSD and macOS never report ICMP errors on an unconnected socket:
    // a closed port simply stays silent until the time-out.
    Q_UNUSED(fd);
    return false;
#endif
}

bool setBroadcast(qintptr fd, bool enabled)
{
    const int value = enabled ? 1 : 0;
    return ::setsockopt(int(fd), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
}

static QString takePendingError(int fd)
{
    int code = 0;
    socklen_t length = sizeof code;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length);
#ifdef Q_OS_LINUX
    // Drain the queued reports so the next wait starts clean.
    char control[512];
    char data[1];
    for (int i = 0; i < 64; ++i) {
        iovec iov { data, sizeof data };
        msghdr message {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR && code == 0) {
                sock_extended_err report;
                std::memcpy(&report, CMSG_DATA(c), sizeof report);
                code = int(report.ee_errno);
            }
        }
    }
#endif
    return QString::fromLocal8Bit(std::strerror(code ? code : EIO));
}

WaitResult waitForDatagram(qintptr fd, int timeoutMs, QString *error)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        pollfd entry { int(fd), POLLIN, 0 };
        const int remaining = int(deadline.remainingTime());
        const int result = ::poll(&entry, 1, remaining < 0 ? 0 : remaining);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return WaitResult::Error;
        }
        if (result == 0)
            return WaitResult::TimedOut;
        if (entry.revents & (POLLERR | POLLNVAL)) {
            *error = takePendingError(int(fd));
            return WaitResult::Error;
        }
        return WaitResult::Ready;
    }
}

bool sendDatagram(qintptr fd, const QByteArray &datagram, quint32 ipv4, quint16 port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    ssize_t sent;
    do {
        sent = ::sendto(int(fd), datagram.constData(), size_t(datagram.size()), 0,
                        reinterpret_cast<const sockaddr *>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    return sent == datagram.size();
}

bool routeStopSignals(QObject *context, std::function<void(int signalNumber)> onStop)
{
    // A handler may do next to nothing; it writes the signal's number as a
    // byte that the event loop reads as any other input.
    if (stopSignalPipe[0] >= 0 || !makeStopSignalPipe())
        return false;
    auto *notifier = new QSocketNotifier(stopSignalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onStop = std::move(onStop)] {
        unsigned char bytes[16];
        int signalNumber = 0;
        for (ssize_t got; (got = ::read(stopSignalPipe[0], bytes, sizeof bytes)) > 0;)
            signalNumber = bytes[got - 1];
        if (signalNumber != 0)
            onStop(signalNumber);
    });
    struct sigaction action {};
    action.sa_handler = writeStopByte;
    sigemptyset(&action.sa_mask);
    // A send action's wait goes on after the byte is written; the request
    // is handled once the window's thread is back in its event loop.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace SocketPlatform
