#include "bytetext.h"

#include <cctype>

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
        const QByteArray digits = text.mid(i + 2, 2);
        if (!std::isxdigit(uchar(digits.at(0))) || !std::isxdigit(uchar(digits.at(1))))
            return std::nullopt;
        out.append(QByteArray::fromHex(digits));
        i += 3;
    }
    return out;
}

} // namespace ByteText
