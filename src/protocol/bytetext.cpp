#include "bytetext.h"

namespace ByteText {

QByteArray escaped(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = quint8(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\')
            out.append(c);
        else
            out.append("\\x").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
    }
    return out;
}

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QByteArray> unescaped(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '\\') {
            out.append(text.at(i));
            continue;
        }
        if (i + 1 < text.size() && text.at(i + 1) == '\\') {
            out.append('\\');
            ++i;
            continue;
        }
        if (i + 3 >= text.size() || text.at(i + 1) != 'x')
            return std::nullopt;
        const int high = hexDigit(text.at(i + 2));
        const int low = hexDigit(text.at(i + 3));
        if (high < 0 || low < 0)
            return std::nullopt;
        out.append(char(high * 16 + low));
        i += 3;
    }
    return out;
}

} // namespace ByteText
