#include "socketplatform.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#ifdef Q_OS_LINUX
#include <linux/errqueue.h>
#endif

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

} // namespace SocketPlatform
