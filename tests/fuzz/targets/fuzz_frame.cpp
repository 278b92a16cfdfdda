// Frame recognition, unpacking on both sides, building, and the traffic line.
// The whole input is a datagram as it would come off the wire; the same bytes
// also choose a command number, address, port and text to build from.
#include "fuzzcheck.h"
#include "udp_routines.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

const QByteArray PeerIp = QByteArrayLiteral("127.0.0.1");
constexpr qint32 PeerPort = 40000;
const QByteArray LocalIp = QByteArrayLiteral("0.0.0.0");
constexpr qint32 LocalPort = 33333;

// ip ':' port TAB '<' number right-aligned in at least three places '>' " - " text
void checkTrafficLine(const QByteArray &line, const QByteArray &ip, const QByteArray &port,
                      qint32 cmd, const QByteArray &text)
{
    const std::string number = std::to_string(cmd);
    const qsizetype width = std::max<qsizetype>(3, qsizetype(number.size()));
    FUZZ_CHECK(line.size() == ip.size() + 1 + port.size() + 1 + 1 + width + 1 + 3 + text.size());

    const QByteArray head = ip + ':' + port + '\t' + '<';
    const QByteArray tail = "> - " + text;
    FUZZ_CHECK(line.startsWith(head));
    FUZZ_CHECK(line.endsWith(tail));

    const QByteArray field = line.mid(head.size(), width);
    const qsizetype blanks = width - qsizetype(number.size());
    FUZZ_CHECK(field.first(blanks) == QByteArray(blanks, ' '));
    FUZZ_CHECK(field.sliced(blanks) == QByteArray::fromStdString(number));
}

void checkReceived(const QByteArray &datagram)
{
    const bool frame = datagram.size() >= 3 && datagram[0] == '{' && datagram[2] == '}';
    FUZZ_CHECK(CommandFrame::isFrame(datagram) == frame);
    if (!frame)
        return;

    const qint32 commandByte = quint8(datagram[1]);
    const QByteArray param(datagram.constData() + 3, datagram.size() - 3);

    // Listener side.
    const TUDP_Data command =
            CommandFrame::unpackCommand(datagram, PeerIp, PeerPort, LocalIp, LocalPort);
    FUZZ_CHECK(command.RawText == datagram);
    FUZZ_CHECK(command.Cmd == commandByte);
    FUZZ_CHECK(command.CmdText == QByteArray::fromStdString(std::to_string(commandByte)));
    FUZZ_CHECK(command.OptParam == param);
    FUZZ_CHECK(command.PeerIP == PeerIp && command.PeerPort == PeerPort);
    FUZZ_CHECK(command.LocalIP == LocalIp && command.LocalPort == LocalPort);
    const QByteArray listenerPort = formatInteger(LocalPort);
    checkTrafficLine(trafficLine(command.PeerIP, listenerPort, command.Cmd, command.OptParam),
                     PeerIp, listenerPort, commandByte, param);

    // Sender side: the response log reads the number back from CmdText.
    TUDP_Data reply;
    reply.RawText = datagram;
    reply.PeerIP = PeerIp;
    reply.PeerPort = PeerPort;
    CommandFrame::unpackReply(reply);
    FUZZ_CHECK(reply.CmdText == QByteArray(1, datagram[1]));
    FUZZ_CHECK(reply.Cmd == commandByte);
    FUZZ_CHECK(reply.OptParam == param);
    const QByteArray peerPort = formatInteger(reply.PeerPort);
    checkTrafficLine(trafficLine(reply.PeerIP, peerPort, quint8(reply.CmdText.at(0)), reply.OptParam),
                     PeerIp, peerPort, commandByte, param);
}

void checkBuilt(FuzzedDataProvider &input)
{
    const qint32 cmd = input.ConsumeIntegral<qint32>();
    const std::string ip = input.ConsumeRandomLengthString(32);
    const std::string port = input.ConsumeRandomLengthString(8);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray text(rest.data(), qsizetype(rest.size()));

    const QByteArray frame = CommandFrame::build(cmd, text);
    FUZZ_CHECK(frame.size() == text.size() + 3);
    FUZZ_CHECK(CommandFrame::isFrame(frame));

    TUDP_Data reply;
    reply.RawText = frame;
    CommandFrame::unpackReply(reply);
    FUZZ_CHECK(reply.Cmd == (cmd & 0xFF));
    FUZZ_CHECK(reply.OptParam == text);

    const TUDP_Data command = CommandFrame::unpackCommand(frame, PeerIp, PeerPort, LocalIp, LocalPort);
    FUZZ_CHECK(command.Cmd == (cmd & 0xFF));
    FUZZ_CHECK(command.OptParam == text);

    // The sent-commands log carries the full number, not its low byte.
    const QByteArray ipText = QByteArray::fromStdString(ip);
    const QByteArray portText = QByteArray::fromStdString(port);
    checkTrafficLine(trafficLine(ipText, portText, cmd, text), ipText, portText, cmd, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkReceived(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    FuzzedDataProvider input(data, size);
    checkBuilt(input);
    return 0;
}
