#include "hosttext.h"

#include <QStringView>

namespace {

std::optional<quint32> dottedDecimal(QStringView host)
{
    quint32 address = 0;
    int parts = 0;
    qsizetype i = 0;
    const qsizetype n = host.size();
    while (true) {
        quint32 part = 0;
        qsizetype digits = 0;
        while (i < n && host.at(i) >= QLatin1Char('0') && host.at(i) <= QLatin1Char('9')) {
            part = part * 10 + (host.at(i).unicode() - '0');
            if (part > 255)
                return std::nullopt;
            ++digits;
            ++i;
        }
        if (digits == 0)
            return std::nullopt;
        address = (address << 8) | part;
        ++parts;
        if (i == n)
            break;
        if (host.at(i) != QLatin1Char('.') || parts == 4)
            return std::nullopt;
        ++i;
    }
    if (parts != 4)
        return std::nullopt;
    return address;
}

} // namespace

HostKind classifyHost(const QString &host)
{
    if (dottedDecimal(host))
        return HostKind::DottedDecimal;
    if (host.toLatin1().toLower() == "localhost")
        return HostKind::Localhost;
    return HostKind::Name;
}

std::optional<QHostAddress> literalAddress(const QString &host)
{
    if (const auto address = dottedDecimal(host))
        return QHostAddress(*address);
    if (classifyHost(host) == HostKind::Localhost)
        return QHostAddress(QHostAddress::LocalHost);
    return std::nullopt;
}
