#pragma once

#include "sendfailure.h"

#include <QHostAddress>
#include <QString>

#include <optional>

// The IPv4 address a destination text names, the one way every program
// reads one (classifyHost): dotted decimal and "localhost" at once, a text
// that ends in a number refused, anything else looked up, its first IPv4
// address taken. Blocks for as long as the system's resolver takes. On
// failure, nullopt and *failure says why.
std::optional<QHostAddress> resolveHost(const QString &host, SendFailure *failure);
