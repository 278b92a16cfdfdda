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

bool sendDatagram(qintptr fd, const QByteArray &datagram, quint32 ipv4, quint16 port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(port);
    to.sin_addr.s_addr = ::htonl(ipv4);
    const int sent = ::sendto(SOCKET(fd), datagram.constData(), int(datagram.size()), 0,
                              reinterpret_cast<const sockaddr *>(&to), int(sizeof to));
    return sent == datagram.size();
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
