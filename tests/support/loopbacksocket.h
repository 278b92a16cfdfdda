#pragma once

#include <QtGlobal>

// How a test socket asks for its receive buffer: as the program under test
// does (capped by net.core.rmem_max), or beyond that cap where the system
// lets this process (root), so that the peer itself never drops anything.
enum class BufferRequest { Capped, Forced };

// A UDP socket bound to ipv4 (host order) on a port the system picks, with
// a receive buffer of receiveBufferBytes asked for; -1 when it cannot be had.
int openLoopbackSocket(quint32 ipv4, int receiveBufferBytes, BufferRequest request, quint16 *port);
