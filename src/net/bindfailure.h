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

// From what the system said when the port could not be bound; the port's
// holder is looked up here, where it is in use.
BindFailure bindFailure(quint16 port, SocketPlatform::BindError error, const QString &systemMessage);

// One sentence for an operator: the program holding the port, a permission
// the system denies, or the system's own words.
QString bindFailureText(const BindFailure &failure);
