#include "sendfailure.h"

#include "udpclient.h"

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The system's words inside a sentence of ours: without their own full stop.
QString clause(const QString &systemMessage)
{
    QString text = systemMessage.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The destination as the operator knows it, with the address it came to
// where that is not what they typed.
QString destination(const SendFailure &failure)
{
    if (failure.address.isEmpty() || failure.address == failure.host)
        return failure.host.isEmpty() ? failure.address : failure.host;
    return QStringLiteral("%1 (%2)").arg(failure.host, failure.address);
}

} // namespace

QString sendFailureText(const SendFailure &failure)
{
    using Kind = SendFailure::Kind;
    switch (failure.kind) {
    case Kind::None:
        return QString();
    case Kind::CommandNotANumber:
        return QStringLiteral("The command %1 is no number: write it in decimal, or in hex after "
                              "$, x or 0x.")
                .arg(quoted(failure.value));
    case Kind::ParameterNotOneByte:
        return QStringLiteral("The parameter text holds %1, a character with no one-byte "
                              "(Latin-1) form.")
                .arg(quoted(failure.value));
    case Kind::PortNotANumber:
        return QStringLiteral("The port %1 is no number.").arg(quoted(failure.value));
    case Kind::PortOutOfRange:
        return QStringLiteral("There is no port %1: a port is a number from 0 to %2.")
                .arg(failure.port)
                .arg(UdpClient::MaxPort);
    case Kind::NoHost:
        return QStringLiteral("No destination address is given.");
    case Kind::HostNotOneByte:
        return QStringLiteral("The address %1 holds %2, a character with no one-byte (Latin-1) form.")
                .arg(quoted(failure.host), quoted(failure.value));
    case Kind::NumericHostText:
        return QStringLiteral("%1 is neither an address nor a host name: an address is four "
                              "numbers from 0 to 255 with dots between and nothing else "
                              "(192.168.1.200), and no host name ends in a number.")
                .arg(quoted(failure.host));
    case Kind::HostNotFound:
        return QStringLiteral("No IPv4 address was found for %1: %2.")
                .arg(quoted(failure.host), clause(failure.systemMessage));
    case Kind::DatagramTooLong:
        return QStringLiteral("The command is %1 bytes long; one datagram holds at most %2.")
                .arg(failure.size)
                .arg(UdpClient::MaxIPv4Payload);
    case Kind::DestinationRefused:
        return QStringLiteral("Nothing listens on port %1 of %2: the destination refused the command.")
                .arg(failure.port)
                .arg(destination(failure));
    case Kind::TimeoutNotANumber:
        return QStringLiteral("The time-out %1 is no number of milliseconds.").arg(quoted(failure.value));
    case Kind::TimeoutNegative:
        return QStringLiteral("The time-out %1 is negative: give 0 or more milliseconds.")
                .arg(failure.value);
    case Kind::ReplyTooLong:
        return QStringLiteral("The reply is %1 bytes long; the longest taken is %2 bytes.")
                .arg(failure.size)
                .arg(UdpClient::MaxDatagramSize);
    case Kind::SystemError:
        return failure.systemMessage;
    }
    return QString();
}

QString sendFailureDetails(const SendFailure &failure)
{
    switch (failure.kind) {
    case SendFailure::Kind::DestinationRefused:
    case SendFailure::Kind::DatagramTooLong:
        return failure.systemMessage;
    default:
        return QString();
    }
}
