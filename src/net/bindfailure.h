#pragma once

#include "socketplatform.h"

#include <QString>

#include <optional>

// What the window's start-up box and vantrel-cli listen say first.
constexpr char BindFailedText[] = "Could not bind socket. Address and port are already in use.";

// Why the listening socket could not take its port, and who holds it.
struct BindFailure
{
    quint16 port = 0;
    SocketPlatform::BindError error = SocketPlatform::BindError::None;
    std::optional<SocketPlatform::PortHolder> holder; // looked up where the port is in use
    QString systemMessage;
};

// From the result of a failed openListeningSocket.
BindFailure bindFailure(quint16 port, const SocketPlatform::ListeningSocket &socket);

// Where only the failure itself is known: binds the port once more as the
// listener does, to learn why it cannot. error None: the port is free now.
BindFailure diagnoseBindFailure(quint16 port);

// One sentence for an operator: the program holding the port, a permission
// the system denies, or the system's own words.
QString bindFailureText(const BindFailure &failure);
