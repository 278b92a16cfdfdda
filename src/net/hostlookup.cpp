#include "hostlookup.h"

#include "hosttext.h"
#include "latin1text.h"

#include <QHostInfo>

std::optional<QHostAddress> resolveHost(const QString &host, SendFailure *failure)
{
    *failure = SendFailure();
    failure->host = host;
    if (host.isEmpty()) {
        failure->kind = SendFailure::Kind::NoHost;
        return std::nullopt;
    }
    // The logs and the traffic lines show the text one byte a character.
    failure->value = firstCharacterBeyondLatin1(host);
    if (!failure->value.isEmpty()) {
        failure->kind = SendFailure::Kind::HostNotOneByte;
        return std::nullopt;
    }
    switch (classifyHost(host)) {
    case HostKind::DottedDecimal:
    case HostKind::Localhost:
        return literalAddress(host);
    case HostKind::Numeric:
        failure->kind = SendFailure::Kind::NumericHostText;
        return std::nullopt;
    case HostKind::Name:
        break;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    failure->kind = SendFailure::Kind::HostNotFound;
    failure->systemMessage = info.error() != QHostInfo::NoError
            ? info.errorString()
            : QStringLiteral("it has no IPv4 address");
    return std::nullopt;
}
