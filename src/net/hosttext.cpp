#include "hosttext.h"

#include <QUrl>

#include <algorithm>

std::optional<quint32> dottedDecimalAddress(QByteArrayView text)
{
    quint32 address = 0;
    int parts = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (true) {
        quint32 part = 0;
        qsizetype digits = 0;
        while (i < n && text.at(i) >= '0' && text.at(i) <= '9') {
            part = part * 10 + quint32(text.at(i) - '0');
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
        if (text.at(i) != '.' || parts == 4)
            return std::nullopt;
        ++i;
    }
    if (parts != 4)
        return std::nullopt;
    return address;
}

QByteArray dottedDecimalText(quint32 ipv4)
{
    char text[16];
    int length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int part = int((ipv4 >> shift) & 0xFF);
        if (part >= 100)
            text[length++] = char('0' + part / 100);
        if (part >= 10)
            text[length++] = char('0' + part / 10 % 10);
        text[length++] = char('0' + part % 10);
        if (shift > 0)
            text[length++] = '.';
    }
    return QByteArray(text, length);
}

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool endsInNumber(QByteArrayView text)
{
    text = text.trimmed();
    if (text.endsWith('.'))
        text.chop(1);
    const QByteArrayView label = text.sliced(text.lastIndexOf('.') + 1);
    if (label.isEmpty())
        return false;
    if (label.startsWith("0x") || label.startsWith("0X"))
        return std::all_of(label.begin() + 2, label.end(), isHexDigit);
    return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

QString addressText(const QHostAddress &address)
{
    return QString::fromLatin1(dottedDecimalText(address.toIPv4Address()));
}

HostKind classifyHost(const QString &host)
{
    // Characters beyond Latin-1 become '?', which no address text holds.
    const QByteArray text = host.toLatin1();
    if (dottedDecimalAddress(text))
        return HostKind::DottedDecimal;
    if (text.toLower() == "localhost")
        return HostKind::Localhost;
    // Blanks around the text count as QHostInfo drops them before it reads
    // an address.
    const QByteArray resolverText = QUrl::toAce(host.trimmed());
    if (endsInNumber(text) || dottedDecimalAddress(resolverText) || endsInNumber(resolverText))
        return HostKind::Numeric;
    return HostKind::Name;
}

std::optional<QHostAddress> literalAddress(const QString &host)
{
    if (const auto address = dottedDecimalAddress(host.toLatin1()))
        return QHostAddress(*address);
    if (classifyHost(host) == HostKind::Localhost)
        return QHostAddress(QHostAddress::LocalHost);
    return std::nullopt;
}
