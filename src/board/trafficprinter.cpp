#include "trafficprinter.h"

#include "bytetext.h"
#include "udp_routines.h"

namespace {

QByteArray ipText(const QHostAddress &address)
{
    return QHostAddress(address.toIPv4Address()).toString().toLatin1();
}

QByteArray sizeAndBytes(const QByteArray &datagram)
{
    return QByteArray::number(datagram.size()) + " bytes: " + datagram.toHex(' ');
}

} // namespace

TrafficPrinter::TrafficPrinter(bool details, std::FILE *traffic, std::FILE *notes)
    : details(details),
      traffic(traffic),
      notes(notes)
{
}

QByteArray TrafficPrinter::line(const char *direction, const QByteArray &datagram,
                                const QHostAddress &peer, quint16 peerPort) const
{
    const QByteArray ip = ipText(peer);
    const QByteArray port = formatInteger(peerPort);
    QByteArray text = label.isEmpty() ? QByteArray() : label + ' ';
    text += QByteArray(direction) + ' ';
    if (CommandFrame::isFrame(datagram)) {
        const TUDP_Data frame = CommandFrame::unpackCommand(datagram, ip, peerPort, {}, 0);
        text += trafficLine(ip, port, frame.Cmd, ByteText::escaped(frame.OptParam));
    } else {
        text += ip + ':' + port + "\t(not a frame) " + ByteText::escaped(datagram);
    }
    return text;
}

void TrafficPrinter::received(const QByteArray &datagram, const QHostAddress &from,
                              quint16 fromPort, const QHostAddress &to, int toPort)
{
    QByteArray text = line("received", datagram, from, fromPort);
    if (details) {
        text += "\t(";
        if (!to.isNull() && toPort >= 0)
            text += "to " + ipText(to) + ':' + formatInteger(toPort) + ", ";
        text += sizeAndBytes(datagram) + ')';
    }
    write(traffic, text);
}

void TrafficPrinter::sent(const QByteArray &datagram, const QHostAddress &to, quint16 toPort)
{
    QByteArray text = line("sent", datagram, to, toPort);
    if (details)
        text += "\t(" + sizeAndBytes(datagram) + ')';
    write(traffic, text);
}

void TrafficPrinter::note(const QString &message)
{
    write(notes, "vantrel-board: " + message.toLocal8Bit());
}

void TrafficPrinter::write(std::FILE *stream, const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
