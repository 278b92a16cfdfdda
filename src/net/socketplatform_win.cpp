// WSAPoll and WSAPOLLFD are declared only for Vista and later.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif

#include "socketplatform.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QObject>

#include <csignal>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

// Set once by routeStopSignals; the console's handler runs on a thread the
// system starts for it and only posts to the context's thread. The mutex is
// held across the post, so the context cannot be destroyed in between.
QBasicMutex stopContextMutex;
QObject *stopContext = nullptr;
std::function<void(int)> stopHandler;

BOOL WINAPI onConsoleControl(DWORD event)
{
    int signalNumber = 0;
    switch (event) {
    case CTRL_C_EVENT:
        signalNumber = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        signalNumber = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
        signalNumber = SIGTERM;
        break;
    default:
        return FALSE;
    }
    {
        const QMutexLocker locker(&stopContextMutex);
        if (!stopContext)
            return FALSE;
        QMetaObject::invokeMethod(stopContext, [signalNumber] { stopHandler(signalNumber); },
                                  Qt::QueuedConnection);
    }
    // The system ends the process as soon as this returns from a console
    // close: give the window's thread the few seconds the system allows.
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(5000);
    return TRUE;
}

} // namespace

namespace SocketPlatform {

bool enablePortUnreachableReports(qintptr fd)
{
    // Winsock reports an ICMP "port unreachable" as WSAECONNRESET on the next
    // receive, but Qt switches that off for its UDP sockets; switch it back on.
    BOOL report = TRUE;
    DWORD returned = 0;
    return ::WSAIoctl(SOCKET(fd), SIO_UDP_CONNRESET, &report, DWORD(sizeof report), nullptr, 0,
                      &returned, nullptr, nullptr) == 0;
}

bool setBroadcast(qintptr fd, bool enabled)
{
    const BOOL value = enabled ? TRUE : FALSE;
    return ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_BROADCAST,
                        reinterpret_cast<const char *>(&value), int(sizeof value)) == 0;
}

ListeningSocket openListeningSocket(quint16 port, int receiveBufferBytes, int sendBufferBytes, quint32 bindIpv4)
{
    ListeningSocket result;
    // Winsock counts its users; each socket opened here holds it until closed.
    WSADATA data;
    if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data)) {
        result.error = qt_error_string(code);
        return result;
    }
    const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == INVALID_SOCKET) {
        result.error = qt_error_string(::WSAGetLastError());
        ::WSACleanup();
        return result;
    }
    const auto fail = [&] {
        result.error = qt_error_string(::WSAGetLastError());
        ::closesocket(handle);
        ::WSACleanup();
        return result;
    };
    // Without it Windows lets a socket that asks to share take the port too.
    const BOOL exclusive = TRUE;
    u_long nonBlocking = 1;
    if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
                     int(sizeof exclusive)) != 0
        || ::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0)
        return fail();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(bindIpv4);
    int length = int(sizeof address);
    if (::bind(handle, reinterpret_cast<const sockaddr *>(&address), int(sizeof address)) != 0) {
        const int code = ::WSAGetLastError();
        // A port another socket holds exclusively is refused as "access
        // denied", as a port the system keeps to itself is.
        if (code == WSAEADDRINUSE || (code == WSAEACCES && udpPortHolder(port)))
            result.bindError = BindError::AddressInUse;
        else
            result.bindError = code == WSAEACCES ? BindError::PermissionDenied : BindError::Other;
        ::WSASetLastError(code);
        return fail();
    }
    if (::getsockname(handle, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail();
    // A board's closed port would otherwise show up as a receive error.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(handle, SIO_UDP_CONNRESET, &report, DWORD(sizeof report), nullptr, 0, &returned,
               nullptr, nullptr);
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBufferBytes),
                 int(sizeof receiveBufferBytes));
    if (sendBufferBytes > 0)
        ::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&sendBufferBytes),
                     int(sizeof sendBufferBytes));
    length = int(sizeof result.receiveBufferBytes);
    ::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&result.receiveBufferBytes), &length);
    result.fd = qintptr(handle);
    result.port = ::ntohs(address.sin_port);
    return result;
}

void closeSocket(qintptr fd)
{
    if (fd < 0)
        return;
    ::closesocket(SOCKET(fd));
    ::WSACleanup();
}

// The process that owns a row of the system's UDP table for port, if any.
template<class Table>
static std::optional<qint64> udpOwner(ULONG family, quint16 port)
{
    std::vector<char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = DWORD(buffer.size());
        const DWORD result = ::GetExtendedUdpTable(buffer.data(), &size, FALSE, family,
                                                   UDP_TABLE_OWNER_PID, 0);
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size_t(size) + 4096);
            continue;
        }
        if (result != NO_ERROR)
            return std::nullopt;
        const auto *table = reinterpret_cast<const Table *>(buffer.data());
        // Process 0 is no owner: Wine reports it for a socket of a program
        // outside it.
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            if (::ntohs(u_short(table->table[i].dwLocalPort)) == port && table->table[i].dwOwningPid != 0)
                return qint64(table->table[i].dwOwningPid);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PortHolder> udpPortHolder(quint16 port)
{
    std::optional<qint64> pid = udpOwner<MIB_UDPTABLE_OWNER_PID>(AF_INET, port);
    if (!pid)
        pid = udpOwner<MIB_UDP6TABLE_OWNER_PID>(AF_INET6, port);
    if (!pid)
        return std::nullopt;
    PortHolder holder { QString(), *pid };
    // The system's own processes and other users' elevated ones stay closed:
    // only their number is known then.
    if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(*pid))) {
        wchar_t path[MAX_PATH];
        DWORD length = MAX_PATH;
        if (::QueryFullProcessImageNameW(process, 0, path, &length))
            holder.program = QFileInfo(QString::fromWCharArray(path, int(length))).fileName();
        ::CloseHandle(process);
    }
    return holder;
}

int receiveDatagrams(qintptr fd, char *buffer, qint64 slotSize, ReceivedDatagram *received, int count)
{
    // Winsock has no call for many datagrams at once.
    int read = 0;
    while (read < count) {
        sockaddr_in sender {};
        int length = int(sizeof sender);
        int size = ::recvfrom(SOCKET(fd), buffer + read * slotSize, int(slotSize), 0,
                              reinterpret_cast<sockaddr *>(&sender), &length);
        if (size == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            if (code == WSAECONNRESET || code == WSAENETRESET)
                continue;
            if (code != WSAEMSGSIZE)
                break;
            // Longer than its slot: the slot holds the first part.
            size = int(slotSize);
        }
        received[read++] = { qint64(size), ::ntohl(sender.sin_addr.s_addr), ::ntohs(sender.sin_port) };
    }
    return read;
}

bool openDatagramWait(qintptr fd, DatagramWait *wait, QString *error)
{
    // WSAPoll waits on sockets only: the wake is a datagram that a loopback
    // socket sends itself. It holds Winsock as the listener's socket does.
    WSADATA data;
    if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data)) {
        *error = qt_error_string(code);
        return false;
    }
    const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = int(sizeof address);
    // Connected to itself, it discards whatever another program sends it.
    if (handle == INVALID_SOCKET
        || ::bind(handle, reinterpret_cast<const sockaddr *>(&address), int(sizeof address)) != 0
        || ::getsockname(handle, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::connect(handle, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        *error = qt_error_string(::WSAGetLastError());
        if (handle != INVALID_SOCKET)
            ::closesocket(handle);
        ::WSACleanup();
        return false;
    }
    wait->fd = fd;
    wait->wake = qintptr(handle);
    wait->woken = qintptr(handle);
    return true;
}

void closeDatagramWait(DatagramWait *wait)
{
    if (wait->woken != -1) {
        ::closesocket(SOCKET(wait->woken));
        ::WSACleanup();
    }
    wait->wake = wait->woken = wait->fd = -1;
}

bool waitForDatagramOrEnd(const DatagramWait &wait)
{
    WSAPOLLFD entries[2] {};
    entries[0].fd = SOCKET(wait.woken);
    entries[0].events = POLLRDNORM;
    entries[1].fd = SOCKET(wait.fd);
    entries[1].events = POLLRDNORM;
    // The wake datagram stays unread: every later wait ends at once too.
    return ::WSAPoll(entries, 2, -1) > 0 && entries[0].revents == 0;
}

void endDatagramWait(const DatagramWait &wait)
{
    ::send(SOCKET(wait.wake), "", 0, 0);
}

WaitResult waitForDatagram(qintptr fd, int timeoutMs, QString *error)
{
    const SOCKET handle = SOCKET(fd);
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        WSAPOLLFD entry {};
        entry.fd = handle;
        entry.events = POLLRDNORM;
        const int remaining = int(deadline.remainingTime());
        const int result = ::WSAPoll(&entry, 1, remaining < 0 ? 0 : remaining);
        if (result == SOCKET_ERROR) {
            *error = qt_error_string(::WSAGetLastError());
            return WaitResult::Error;
        }
        if (result == 0)
            return WaitResult::TimedOut;
        if (entry.revents & POLLNVAL) {
            *error = qt_error_string(WSAENOTSOCK);
            return WaitResult::Error;
        }

        // A reset report makes the socket readable like a datagram does;
        // only a receive tells the two apart.
        char first = 0;
        sockaddr_storage sender {};
        int senderLength = int(sizeof sender);
        if (::recvfrom(handle, &first, 1, MSG_PEEK, reinterpret_cast<sockaddr *>(&sender),
                       &senderLength) != SOCKET_ERROR)
            return WaitResult::Ready;
        const int code = ::WSAGetLastError();
        switch (code) {
        case WSAEMSGSIZE:
            // A datagram longer than the one byte peeked at.
            return WaitResult::Ready;
        case WSAEWOULDBLOCK:
            if (deadline.hasExpired())
                return WaitResult::TimedOut;
            continue;
        case WSAECONNRESET:
        case WSAENETRESET:
            // Peeking leaves the report queued; a real receive takes it off.
            senderLength = int(sizeof sender);
            ::recvfrom(handle, &first, 1, 0, reinterpret_cast<sockaddr *>(&sender), &senderLength);
            break;
        default:
            break;
        }
        *error = qt_error_string(code);
        // Winsock's word for an ICMP "port unreachable" on a UDP socket.
        return code == WSAECONNRESET ? WaitResult::Refused : WaitResult::Error;
    }
}

bool waitForSendRoom(qintptr fd, QDeadlineTimer deadline)
{
    if (deadline.hasExpired())
        return false;
    WSAPOLLFD entry {};
    entry.fd = SOCKET(fd);
    entry.events = POLLWRNORM;
    return ::WSAPoll(&entry, 1, int(deadline.remainingTime())) > 0 && (entry.revents & POLLWRNORM);
}

bool sendDatagram(qintptr fd, const QByteArray &datagram, quint32 ipv4, quint16 port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(port);
    to.sin_addr.s_addr = ::htonl(ipv4);
    const QDeadlineTimer deadline(SendRoomWaitMs);
    while (true) {
        const int sent = ::sendto(SOCKET(fd), datagram.constData(), int(datagram.size()), 0,
                                  reinterpret_cast<const sockaddr *>(&to), int(sizeof to));
        if (sent != SOCKET_ERROR)
            return sent == datagram.size();
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !waitForSendRoom(fd, deadline))
            return false;
    }
}

qint64 physicalMemoryBytes()
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys) : 0;
}

qint64 raiseDescriptorLimit()
{
    // Windows sets no per-process limit on sockets; memory is the bound.
    return 0;
}

bool routeStopSignals(QObject *context, std::function<void(int signalNumber)> onStop)
{
    if (stopHandler)
        return false;
    stopHandler = std::move(onStop);
    {
        const QMutexLocker locker(&stopContextMutex);
        stopContext = context;
    }
    // Runs before the context's pending events are dropped: a post that got
    // in first is dropped with them, none can come after.
    QObject::connect(context, &QObject::destroyed, [] {
        const QMutexLocker locker(&stopContextMutex);
        stopContext = nullptr;
    });
    return ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

} // namespace SocketPlatform
