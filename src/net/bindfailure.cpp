#include "bindfailure.h"

BindFailure bindFailure(quint16 port, SocketPlatform::BindError error, const QString &systemMessage)
{
    BindFailure failure;
    failure.port = port;
    failure.error = error;
    failure.systemMessage = systemMessage;
    // Only on failure: finding the holder reads every process's sockets.
    if (failure.error == SocketPlatform::BindError::AddressInUse)
        failure.holder = SocketPlatform::udpPortHolder(port);
    return failure;
}

QString bindFailureText(const BindFailure &failure)
{
    switch (failure.error) {
    case SocketPlatform::BindError::AddressInUse:
        if (!failure.holder) {
            return QStringLiteral("UDP port %1 is in use by another program, which the system "
                                  "does not name (it may belong to another user).")
                    .arg(failure.port);
        }
        if (failure.holder->program.isEmpty()) {
            return QStringLiteral("UDP port %1 is in use by another program: process %2.")
                    .arg(failure.port)
                    .arg(failure.holder->pid);
        }
        return QStringLiteral("UDP port %1 is in use by another program: %2 (process %3).")
                .arg(failure.port)
                .arg(failure.holder->program)
                .arg(failure.holder->pid);
    case SocketPlatform::BindError::PermissionDenied:
        return QStringLiteral("The system does not let this program use UDP port %1 (permission "
                              "denied).")
                .arg(failure.port);
    case SocketPlatform::BindError::None:
    case SocketPlatform::BindError::Other:
        break;
    }
    return QStringLiteral("UDP port %1 cannot be taken: %2").arg(failure.port).arg(failure.systemMessage);
}
