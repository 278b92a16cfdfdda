#pragma once

#include <QByteArray>
#include <QtGlobal>

// One log entry: "ip:port", TAB, "<%3d>", " - ", text.
QByteArray trafficLine(const QByteArray &ip, const QByteArray &port, qint32 cmd,
                       const QByteArray &text);
