#pragma once

#include <QString>
#include <QtGlobal>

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

} // namespace SocketPlatform
