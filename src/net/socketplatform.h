#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class QObject;

// The few socket behaviours Qt Network leaves to the platform, one function
// each, so the UDP classes stay platform-neutral.
namespace SocketPlatform {

// Ask the system to report an ICMP "port unreachable" on an unconnected UDP
// socket. Returns false where the platform cannot.
bool enablePortUnreachableReports(qintptr fd);

// Allow or forbid sending to the broadcast address.
bool setBroadcast(qintptr fd, bool enabled);

// Why a bind failed, as far as it matters to the operator.
enum class BindError { None, AddressInUse, PermissionDenied, Other };

// The listener's socket as opened: a UDP socket bound exclusively to port on
// the chosen address (0.0.0.0 unless one is) that never blocks, or fd -1 and
// what went wrong.
struct ListeningSocket
{
    qintptr fd = -1;
    quint16 port = 0;
    int receiveBufferBytes = 0; // as granted
    QString error;
    BindError bindError = BindError::None;
};

// Open and bind the listener's socket; no other socket may share the port.
// Asks for a receive buffer of receiveBufferBytes and, unless 0, a send
// buffer of sendBufferBytes. Bound to bindIpv4 (host order) where it is not
// 0, the address of every card.
ListeningSocket openListeningSocket(quint16 port, int receiveBufferBytes, int sendBufferBytes,
                                    quint32 bindIpv4 = 0);
void closeSocket(qintptr fd);

// A process holding a UDP port.
struct PortHolder
{
    QString program; // empty where only the process id could be learnt
    qint64 pid = 0;
};

// The process with a UDP socket bound to port (IPv4 or IPv6), where the
// system tells: Linux shows only the caller's own processes unless it runs
// as root. Slow (it reads every process's sockets): for reporting a failure.
std::optional<PortHolder> udpPortHolder(quint16 port);

// One datagram read by receiveDatagrams; its bytes are in the caller's slot.
struct ReceivedDatagram
{
    qint64 size = 0;
    quint32 ipv4 = 0; // the sender, host order
    quint16 port = 0;
};

// Read up to count datagrams already waiting on fd, without blocking, each
// into its own slot of slotSize bytes in buffer (count * slotSize bytes). A
// datagram that fills its slot may have been longer and cut short. Returns
// how many were read; 0 when none wait. Reads many per system call where the
// platform can.
int receiveDatagrams(qintptr fd, char *buffer, qint64 slotSize, ReceivedDatagram *received, int count);

// Lets a thread sleep until datagrams wait on the listener's socket, and
// another thread end that sleep for good.
struct DatagramWait
{
    qintptr fd = -1;
    // The platform's means of waking the sleeper: a pipe's two ends, or on
    // Windows a loopback socket that sends itself a datagram.
    qintptr wake = -1;
    qintptr woken = -1;
};

// Prepares a wait on fd; false (and *error) when the platform could not.
// Close it with closeDatagramWait, and only then the socket.
bool openDatagramWait(qintptr fd, DatagramWait *wait, QString *error);
void closeDatagramWait(DatagramWait *wait);

// Sleeps until a datagram waits on wait.fd (true) or endDatagramWait has
// been called (false, at once on every later call, datagrams or not).
bool waitForDatagramOrEnd(const DatagramWait &wait);

// From any thread: ends the wait of waitForDatagramOrEnd.
void endDatagramWait(const DatagramWait &wait);

// Refused: the destination of a datagram sent from the socket reported its
// port closed (ICMP port unreachable).
enum class WaitResult { Ready, TimedOut, Refused, Error };

// Block the calling thread until a datagram or a socket error is pending, or
// timeoutMs has passed (0: only look). On Refused or Error, *error holds the
// system's words and the error is taken off the socket.
WaitResult waitForDatagram(qintptr fd, int timeoutMs, QString *error);

// How long a datagram may wait for room in a full send buffer: a moment's
// backpressure, not a failure, but never long enough to hold up the window.
constexpr int SendRoomWaitMs = 5;

// Block the calling thread until fd's send buffer has room for a datagram,
// or the deadline has passed. False on time-out or error.
bool waitForSendRoom(qintptr fd, QDeadlineTimer deadline);

// Send one datagram to an IPv4 address (host order) with a plain system call,
// so any thread may send on a socket that another thread reads. A full send
// buffer is waited out for up to SendRoomWaitMs. Fails unless the whole
// datagram went out at once.
bool sendDatagram(qintptr fd, const QByteArray &datagram, quint32 ipv4, quint16 port);

// The machine's physical memory in bytes; 0 where it cannot be read.
qint64 physicalMemoryBytes();

// Raise the process's soft limit on open descriptors to its hard limit, for
// a program that holds a socket for each of many boards. Returns the limit
// now in force; 0 where the platform sets none (Windows).
qint64 raiseDescriptorLimit();

// Turn SIGINT and SIGTERM (Ctrl+C in a terminal, the session ending the
// program) into a call of onStop(signal number) on context's thread, from
// its event loop, instead of the process ending at once. On Windows:
// Ctrl+C (SIGINT), Ctrl+Break (SIGBREAK) and closing the console (SIGTERM).
// The one way every program stops; once per process, false where it could not.
bool routeStopSignals(QObject *context, std::function<void(int signalNumber)> onStop);

} // namespace SocketPlatform
