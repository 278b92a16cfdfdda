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
// The same for an IPv4 address as Qt holds it, also one the system reports
// in IPv6's mapped form (::ffff:a.b.c.d), as every program writes addresses.
QString addressText(const QHostAddress &address);

// How a destination text is turned into an IPv4 address.
enum class HostKind { DottedDecimal, Localhost, Numeric, Name };

// A dotted decimal address; "localhost" in any case; Numeric: a text whose
// last dot-separated label (a single trailing dot aside, blanks around
// ignored) is all digits or 0x and hex digits, in itself or in the form the
// resolver is handed (IDNA maps a full-width "\uFF11" to "1"). The resolver
// would read such a text as a number in forms of its own ("010.1" as
// 8.0.0.1, "0x7f.1" as 127.0.0.1), and no host name ends so, as no top-level
// label is all-numeric: it is refused, never looked up. Anything else is a
// name to look up.
HostKind classifyHost(const QString &host);

// The address of a DottedDecimal or Localhost text; nullopt for the others.
std::optional<QHostAddress> literalAddress(const QString &host);
