#pragma once

#include <QByteArray>
#include <QtGlobal>

// One unpacked datagram with its sender and receiver. A plain value: every
// handler works on its own copy.
struct TUDP_Data
{
    QByteArray RawText;
    QByteArray CmdText;
    qint32 Cmd = 0;
    QByteArray OptParam;
    QByteArray PeerIP;
    qint32 PeerPort = 0;
    QByteArray LocalIP;
    qint32 LocalPort = 0;
};
