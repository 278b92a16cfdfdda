#pragma once

#include <QString>
#include <QtGlobal>

// What the window's box and vantrel-cli say before the reason.
constexpr char SendFailedText[] = "Fehler beim Senden....";

// Why a send action failed, with the values that tell it. The window and
// vantrel-cli word every failure from this one table.
struct SendFailure
{
    enum class Kind {
        None,
        CommandNotANumber,     // value: the command as typed
        ParameterNotOneByte,   // value: the first character with no one-byte form
        PortNotANumber,        // value: the port as typed
        PortOutOfRange,        // port
        NoHost,                // the address field is empty
        HostNotOneByte,        // host; value: the first character with no one-byte form
        NumericHostText,       // host: neither dotted decimal nor a host name
        HostNotFound,          // host; systemMessage: what the resolver said
        DatagramTooLong,       // size: the frame's bytes
        DestinationRefused,    // host, address, port: ICMP port unreachable
        TimeoutNotANumber,     // value: the time-out as typed
        TimeoutNegative,       // value: the time-out as typed
        ReplyTooLong,          // size: the reply's bytes
        SystemError,           // systemMessage
    };

    Kind kind = Kind::None;
    QString value;
    QString host;          // the destination as typed
    QString address;       // the IPv4 address it was read as, dotted decimal
    qint64 port = -1;
    qint64 size = -1;
    QString systemMessage; // the system's own words, where it said any
};

// One or two sentences for an operator, naming what they typed.
QString sendFailureText(const SendFailure &failure);

// The system's own message where the text above does not already hold it;
// empty otherwise.
QString sendFailureDetails(const SendFailure &failure);
