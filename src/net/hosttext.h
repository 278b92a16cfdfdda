#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// How a destination text is turned into an IPv4 address.
enum class HostKind { DottedDecimal, Localhost, Name };

// Four dot-separated decimal numbers 0..255 (leading zeros stay decimal),
// "localhost" in any case, or anything else, which is a name to look up.
HostKind classifyHost(const QString &host);

// The address of a DottedDecimal or Localhost text; nullopt for a Name.
std::optional<QHostAddress> literalAddress(const QString &host);
