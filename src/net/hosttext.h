#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>
#include <optional>

// The one reading of an IPv4 address text, wherever a text names an
// address: four dot-separated decimal numbers 0..255, leading zeros still
// decimal, nothing before, between or after. The address in host order.
std::optional<quint32> dottedDecimalAddress(QByteArrayView text);
// The text of an address (host order) in that form, without leading zeros.
QByteArray dottedDecimalText(quint32 ipv4);

// How a destination text is turned into an IPv4 address.
enum class HostKind { DottedDecimal, Localhost, Name };

// A dotted decimal address, "localhost" in any case, or anything else,
// which is a name to look up.
HostKind classifyHost(const QString &host);

// The address of a DottedDecimal or Localhost text; nullopt for a Name.
std::optional<QHostAddress> literalAddress(const QString &host);
