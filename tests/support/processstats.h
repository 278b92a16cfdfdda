#pragma once

#include <QtGlobal>

// What the system says about this process and its sockets (Linux /proc).
namespace ProcessStats {

// Resident memory in KiB, or -1 if unreadable.
qint64 residentKiB();
// Open file descriptors, or -1 if unreadable.
int openFileCount();
// Threads of this process, or -1 if unreadable.
int threadCount();
// Datagrams the system dropped for the IPv4 UDP socket bound to port, or -1
// if there is none.
qint64 udpDrops(quint16 port);

} // namespace ProcessStats
