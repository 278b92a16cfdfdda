// WSAPoll and WSAPOLLFD are declared only for Vista and later.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif

#include "socketplatform.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <csignal>

#include <winsock2.h>
#include <mstcpip.h>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

// Set once by routeStopSignals; the console's handler runs on a thread the
// system starts for it and only posts to the context's thread.
std::atomic<QObject *> stopContext { nullptr };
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
    QObject *context = stopContext.load();
    if (!context)
        return FALSE;
    QMetaObject::invokeMethod(context, [signalNumber] { stopHandler(signalNumber); },
                              Qt::QueuedConnection);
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
    if (::bind(handle, reinterpret_cast<const sockaddr *>(&address), int(sizeof address)) != 0
        || ::getsockname(handle, reinterpret_cast<sockaddr *>(&address), &length) != 0)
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
        return WaitResult::Error;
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
    stopContext = context;
    QObject::connect(context, &QObject::destroyed, [] { stopContext = nullptr; });
    return ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

} // namespace SocketPlatform
