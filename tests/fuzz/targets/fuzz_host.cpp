// How a destination text is taken: four dot-separated decimal numbers up to
// 255 are an address (leading zeros stay decimal, never octal), "localhost" in
// any ASCII letter case is 127.0.0.1, a text whose last label is a number is
// refused, anything else is a name to look up.
#include "fuzzcheck.h"
#include "hosttext.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace {

std::optional<std::array<quint32, 4>> referenceDotted(const QString &host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<quint32, 4> numbers{};
    for (int i = 0; i < 4; ++i) {
        const QString &part = parts[i];
        if (part.isEmpty())
            return std::nullopt;
        for (const QChar c : part) {
            if (c.unicode() < u'0' || c.unicode() > u'9')
                return std::nullopt;
        }
        qsizetype first = 0;
        while (first < part.size() - 1 && part[first] == QLatin1Char('0'))
            ++first;
        const QString significant = part.mid(first);
        if (significant.size() > 3)
            return std::nullopt;
        const quint32 value = significant.toUInt();
        if (value > 255)
            return std::nullopt;
        numbers[i] = value;
    }
    return numbers;
}

bool isLocalhost(const QString &host)
{
    const QString name = QStringLiteral("localhost");
    if (host.size() != name.size())
        return false;
    for (qsizetype i = 0; i < host.size(); ++i) {
        char16_t c = host[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != name[i].unicode())
            return false;
    }
    return true;
}

// Blanks around it aside, and a single trailing dot: the last label all
// ASCII digits, or 0x and ASCII hex digits.
bool referenceEndsInNumber(const QString &host)
{
    static const QRegularExpression numberAtEnd(
            QStringLiteral("(^|\\.)([0-9]+|0[xX][0-9A-Fa-f]*)\\.?[ \\t\\n\\x0b\\f\\r]*\\z"));
    static const QRegularExpression blanksFirst(QStringLiteral("^[ \\t\\n\\x0b\\f\\r]*"));
    return QString(host).remove(blanksFirst).contains(numberAtEnd);
}

void checkHost(const QString &host)
{
    const HostKind kind = classifyHost(host);
    const std::optional<QHostAddress> address = literalAddress(host);

    if (const auto numbers = referenceDotted(host)) {
        FUZZ_CHECK(kind == HostKind::DottedDecimal);
        FUZZ_CHECK(address && address->protocol() == QAbstractSocket::IPv4Protocol);
        const quint32 expected =
                (*numbers)[0] << 24 | (*numbers)[1] << 16 | (*numbers)[2] << 8 | (*numbers)[3];
        FUZZ_CHECK(address->toIPv4Address() == expected);
    } else if (isLocalhost(host)) {
        FUZZ_CHECK(kind == HostKind::Localhost);
        FUZZ_CHECK(address && *address == QHostAddress(QStringLiteral("127.0.0.1")));
    } else {
        FUZZ_CHECK(kind == HostKind::Numeric || kind == HostKind::Name);
        FUZZ_CHECK(!address);
        if (referenceEndsInNumber(host))
            FUZZ_CHECK(kind == HostKind::Numeric);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    checkHost(QString::fromLatin1(bytes, qsizetype(size)));
    // UTF-8 brings in characters beyond Latin-1: other scripts' digits and
    // letters whose case folds onto ASCII ones.
    checkHost(QString::fromUtf8(bytes, qsizetype(size)));
    return 0;
}
