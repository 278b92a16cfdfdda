#include "commandframe.h"

namespace CommandFrame {

QByteArray build(qint32 cmd, const QByteArray &text)
{
    QByteArray frame;
    frame.reserve(HeadSize + text.size());
    frame.append(Open);
    frame.append(char(cmd & 0xFF));
    frame.append(Close);
    frame.append(text);
    return frame;
}

bool isFrame(const QByteArray &datagram)
{
    return datagram.size() >= HeadSize && datagram.at(0) == Open && datagram.at(2) == Close;
}

static qint32 commandByte(const QByteArray &frame)
{
    return quint8(frame.at(1));
}

TUDP_Data unpackCommand(const QByteArray &datagram, const QByteArray &peerIp, qint32 peerPort,
                        const QByteArray &localIp, qint32 localPort)
{
    Q_ASSERT(isFrame(datagram));
    TUDP_Data data;
    data.RawText = datagram;
    data.Cmd = commandByte(datagram);
    data.CmdText = QByteArray::number(data.Cmd);
    data.OptParam = datagram.mid(HeadSize);
    data.PeerIP = peerIp;
    data.PeerPort = peerPort;
    data.LocalIP = localIp;
    data.LocalPort = localPort;
    return data;
}

void unpackReply(TUDP_Data &reply)
{
    Q_ASSERT(isFrame(reply.RawText));
    reply.CmdText = reply.RawText.mid(1, 1);
    reply.Cmd = commandByte(reply.RawText);
    reply.OptParam = reply.RawText.mid(HeadSize);
}

} // namespace CommandFrame
