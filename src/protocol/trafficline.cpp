#include "trafficline.h"

QByteArray trafficLine(const QByteArray &ip, const QByteArray &port, qint32 cmd,
                       const QByteArray &text)
{
    const QByteArray number = QByteArray::number(cmd).rightJustified(3, ' ');
    QByteArray line;
    line.reserve(ip.size() + port.size() + number.size() + text.size() + 8);
    line.append(ip).append(':').append(port).append('\t');
    line.append('<').append(number).append('>');
    line.append(" - ").append(text);
    return line;
}
