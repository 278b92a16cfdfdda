#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;

// The few socket behaviours Qt Network leaves to the platform, one function
// each, so the UDP classes stay platform-neutral.
namespace SocketPlatform {

// Ask the system to report an ICMP "port unreachable" on an unconnected UDP
// socket. Returns false where the platform cannot.
bool enablePortUnreachableReports(qintptr fd);

// Allow or forbid sending to the broadcast address.
bool setBroadcast(qintptr fd, bool enabled);

enum class WaitResult { Ready, TimedOut, Error };

// Block the calling thread until a datagram or a socket error is pending, or
// timeoutMs has passed (0: only look). On Error, *error says what happened
// and the error is taken off the socket.
WaitResult waitForDatagram(qintptr fd, int timeoutMs, QString *error);

// Send one datagram to an IPv4 address (host order) with a plain system call,
// so any thread may send on a socket that a QUdpSocket on another thread
// reads. Fails unless the whole datagram went out at once.
bool sendDatagram(qintptr fd, const QByteArray &datagram, quint32 ipv4, quint16 port);

// Turn SIGINT and SIGTERM (Ctrl+C in a terminal, the session ending the
// program) into a call of onStop(signal number) on context's thread, from
// its event loop, instead of the process ending at once. On Windows:
// Ctrl+C (SIGINT), Ctrl+Break (SIGBREAK) and closing the console (SIGTERM).
// The one way every program stops; once per process, false where it could not.
bool routeStopSignals(QObject *context, std::function<void(int signalNumber)> onStop);

} // namespace SocketPlatform
