#include "socketplatform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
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

static QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

static BindError bindErrorOf(int code)
{
    switch (code) {
    case EADDRINUSE:
        return BindError::AddressInUse;
    case EACCES:
        return BindError::PermissionDenied;
    default:
        return BindError::Other;
    }
}

ListeningSocket openListeningSocket(quint16 port, int receiveBufferBytes, int sendBufferBytes, quint32 bindIpv4)
{
    ListeningSocket result;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.error = systemError(errno);
        return result;
    }
    // No SO_REUSEADDR: a second socket on the port fails, whatever it asks.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(bindIpv4);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        const int code = errno;
        result.error = systemError(code);
        result.bindError = bindErrorOf(code);
        ::close(fd);
        return result;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    if (sendBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    length = sizeof result.receiveBufferBytes;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &result.receiveBufferBytes, &length);
    result.fd = fd;
    result.port = ntohs(address.sin_port);
    return result;
}

void closeSocket(qintptr fd)
{
    if (fd >= 0)
        ::close(int(fd));
}

#ifdef Q_OS_LINUX
// The inodes of the sockets bound to port in one of /proc/net/udp, udp6:
// "sl local_address:port rem_address:port st ... uid timeout inode ...", hex.
static void addBoundSocketInodes(const QString &table, quint16 port, QSet<QByteArray> *inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // the column heads
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QByteArray &local = fields.at(1);
        bool ok = false;
        const uint localPort = local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16);
        if (ok && localPort == port && fields.at(9) != "0")
            inodes->insert(fields.at(9));
    }
}
#endif

#ifdef Q_OS_LINUX
// The kernel keeps 15 bytes of a program's name; its first argument keeps
// it whole, unless the program renamed itself.
static QString programName(const QString &pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray shortName = comm.readAll().trimmed();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (shortName.size() >= 15 && cmdline.open(QIODevice::ReadOnly)) {
        QByteArray first = cmdline.read(4096);
        if (const qsizetype end = first.indexOf('\0'); end >= 0)
            first.truncate(end);
        first = first.mid(first.lastIndexOf('/') + 1);
        if (first.startsWith(shortName))
            return QString::fromLocal8Bit(first);
    }
    return QString::fromLocal8Bit(shortName);
}
#endif

std::optional<PortHolder> udpPortHolder(quint16 port)
{
#ifdef Q_OS_LINUX
    QSet<QByteArray> inodes;
    addBoundSocketInodes(QStringLiteral("/proc/net/udp"), port, &inodes);
    addBoundSocketInodes(QStringLiteral("/proc/net/udp6"), port, &inodes);
    if (inodes.isEmpty())
        return std::nullopt;
    // Each descriptor of a process links to "socket:[INODE]" for a socket.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool isPid = false;
        const qint64 number = pid.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList fds = QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            char target[64];
            const QByteArray path = QFile::encodeName(fdFolder + QLatin1Char('/') + fd);
            const ssize_t length = ::readlink(path.constData(), target, sizeof target);
            if (length <= 0)
                continue;
            const QByteArray link(target, qsizetype(length));
            if (!link.startsWith("socket:[") || !inodes.contains(link.mid(8).chopped(1)))
                continue;
            return PortHolder { programName(pid), number };
        }
    }
    return std::nullopt;
#else
    // The BSDs and macOS tell a port's holder only through tools of their own.
    Q_UNUSED(port);
    return std::nullopt;
#endif
}

int receiveDatagrams(qintptr fd, char *buffer, qint64 slotSize, ReceivedDatagram *received, int count)
{
#ifdef Q_OS_LINUX
    // One system call for the whole batch: a flood costs a call per batch,
    // not per datagram.
    constexpr int MaxBatch = 64;
    count = qMin(count, MaxBatch);
    mmsghdr messages[MaxBatch];
    iovec vectors[MaxBatch];
    sockaddr_in senders[MaxBatch];
    for (int i = 0; i < count; ++i) {
        vectors[i] = { buffer + i * slotSize, size_t(slotSize) };
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int read;
    do {
        read = ::recvmmsg(int(fd), messages, unsigned(count), MSG_DONTWAIT, nullptr);
    } while (read < 0 && errno == EINTR);
    for (int i = 0; i < read; ++i) {
        received[i].size = qint64(messages[i].msg_len);
        received[i].ipv4 = ntohl(senders[i].sin_addr.s_addr);
        received[i].port = ntohs(senders[i].sin_port);
    }
    return qMax(read, 0);
#else
    int read = 0;
    while (read < count) {
        sockaddr_in sender {};
        socklen_t length = sizeof sender;
        const ssize_t size = ::recvfrom(int(fd), buffer + read * slotSize, size_t(slotSize), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&sender), &length);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            break;
        received[read++] = { qint64(size), ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port) };
    }
    return read;
#endif
}

bool openDatagramWait(qintptr fd, DatagramWait *wait, QString *error)
{
    int ends[2];
    if (::pipe(ends) != 0) {
        *error = systemError(errno);
        return false;
    }
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    wait->fd = fd;
    wait->woken = ends[0];
    wait->wake = ends[1];
    return true;
}

void closeDatagramWait(DatagramWait *wait)
{
    for (qintptr *end : { &wait->wake, &wait->woken }) {
        if (*end >= 0)
            ::close(int(*end));
        *end = -1;
    }
    wait->fd = -1;
}

bool waitForDatagramOrEnd(const DatagramWait &wait)
{
    pollfd entries[2] = { { int(wait.woken), POLLIN, 0 }, { int(wait.fd), POLLIN, 0 } };
    int result;
    do {
        result = ::poll(entries, 2, -1);
    } while (result < 0 && errno == EINTR);
    // The byte stays in the pipe: every later wait ends at once too.
    return result > 0 && entries[0].revents == 0;
}

void endDatagramWait(const DatagramWait &wait)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(int(wait.wake), &byte, 1);
}

// The socket's pending error, taken off it: its number.
static int takePendingError(int fd)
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
    return code ? code : EIO;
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
            *error = systemError(errno);
            return WaitResult::Error;
        }
        if (result == 0)
            return WaitResult::TimedOut;
        if (entry.revents & (POLLERR | POLLNVAL)) {
            const int code = takePendingError(int(fd));
            *error = systemError(code);
            return code == ECONNREFUSED ? WaitResult::Refused : WaitResult::Error;
        }
        return WaitResult::Ready;
    }
}

bool waitForSendRoom(qintptr fd, QDeadlineTimer deadline)
{
    while (!deadline.hasExpired()) {
        pollfd entry { int(fd), POLLOUT, 0 };
        const int result = ::poll(&entry, 1, int(deadline.remainingTime()));
        if (result < 0 && errno == EINTR)
            continue;
        return result > 0 && (entry.revents & POLLOUT);
    }
    return false;
}

bool sendDatagram(qintptr fd, const QByteArray &datagram, quint32 ipv4, quint16 port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    const QDeadlineTimer deadline(SendRoomWaitMs);
    while (true) {
        const ssize_t sent = ::sendto(int(fd), datagram.constData(), size_t(datagram.size()), 0,
                                      reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (sent >= 0)
            return sent == datagram.size();
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitForSendRoom(fd, deadline))
            return false;
    }
}

qint64 physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
}

qint64 raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // An unlimited hard limit is still capped by the kernel (nr_open on Linux).
    constexpr rlim_t Ceiling = 1 << 20;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? Ceiling : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return qint64(limit.rlim_cur == RLIM_INFINITY ? Ceiling : limit.rlim_cur);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return qint64(before);
    return qint64(wanted);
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
