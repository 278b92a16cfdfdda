#include "loopbacksocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int openLoopbackSocket(quint32 ipv4, int receiveBufferBytes, BufferRequest request, quint16 *port)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket < 0)
        return -1;
    if (request == BufferRequest::Capped
        || ::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes) != 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(socket);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return socket;
}
