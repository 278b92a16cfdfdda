// The integer reader against a reference written straight from the field
// rules, by another route: it splits the text into blanks, sign, prefix and
// digits and judges the size of a number by its significant digits, where the
// reader accumulates as it goes.
#include "fuzzcheck.h"
#include "integertext.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<qint32> referenceParse(const QString &text)
{
    const std::u16string all(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
    const size_t start = all.find_first_not_of(u' ');
    if (start == std::u16string::npos)
        return std::nullopt;
    std::u16string rest = all.substr(start);

    bool negative = false;
    if (rest[0] == u'+' || rest[0] == u'-') {
        negative = rest[0] == u'-';
        rest.erase(0, 1);
    }

    bool hex = false;
    for (const std::u16string prefix : {u"0x", u"0X", u"$", u"x", u"X"}) {
        if (rest.compare(0, prefix.size(), prefix) == 0) {
            hex = true;
            rest.erase(0, prefix.size());
            break;
        }
    }

    const std::u16string digitSet = hex ? u"0123456789abcdefABCDEF" : u"0123456789";
    if (rest.empty() || rest.find_first_not_of(digitSet) != std::u16string::npos)
        return std::nullopt;

    std::string significant;
    const size_t first = rest.find_first_not_of(u'0');
    if (first != std::u16string::npos) {
        for (size_t i = first; i < rest.size(); ++i)
            significant += char(rest[i]);
    }

    if (hex) {
        if (significant.size() > 8)
            return std::nullopt;
        const std::uint32_t pattern = significant.empty() ? 0 : std::stoul(significant, nullptr, 16);
        // Two's complement by hand: the pattern's value, negated, brought
        // back into 32 bits.
        std::int64_t value = pattern >= 0x80000000u ? std::int64_t(pattern) - (std::int64_t(1) << 32)
                                                    : std::int64_t(pattern);
        if (negative)
            value = -value;
        if (value > INT32_MAX)
            value -= std::int64_t(1) << 32;
        return qint32(value);
    }

    const std::string limit = negative ? "2147483648" : "2147483647";
    if (significant.size() > limit.size()
        || (significant.size() == limit.size() && significant > limit))
        return std::nullopt;
    const std::int64_t magnitude = significant.empty() ? 0 : std::stoll(significant);
    return qint32(negative ? -magnitude : magnitude);
}

void checkText(const QString &text)
{
    const std::optional<qint32> read = parseInteger(text);
    const std::optional<qint32> expected = referenceParse(text);
    FUZZ_CHECK(read.has_value() == expected.has_value());
    if (!read)
        return;
    FUZZ_CHECK(*read == *expected);

    // None of these can continue a number of any form.
    for (const char trailing : {' ', '\t', '\0', '.', '+', '-', '$', 'g'})
        FUZZ_CHECK(!parseInteger(text + QLatin1Char(trailing)));

    FUZZ_CHECK(parseInteger(QString::fromLatin1(formatInteger(*read))) == read);
}

// Every value has a decimal and a hexadecimal spelling that reads back as it.
void checkValue(qint32 value)
{
    const QByteArray decimal = formatInteger(value);
    FUZZ_CHECK(decimal == QByteArray::fromStdString(std::to_string(value)));
    FUZZ_CHECK(parseInteger(QString::fromLatin1(decimal)) == value);
    const QByteArray padded = value < 0 ? "  -00" + decimal.mid(1) : "  +00" + decimal;
    FUZZ_CHECK(parseInteger(QString::fromLatin1(padded)) == value);

    const std::uint32_t pattern = std::uint32_t(value);
    char spelled[32];
    std::snprintf(spelled, sizeof spelled, "$%08X", pattern);
    FUZZ_CHECK(parseInteger(QString::fromLatin1(spelled)) == value);
    std::snprintf(spelled, sizeof spelled, "-0x%x", 0u - pattern);
    FUZZ_CHECK(parseInteger(QString::fromLatin1(spelled)) == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    checkText(QString::fromLatin1(bytes, qsizetype(size)));
    // UTF-8 brings in characters beyond Latin-1, such as other scripts' digits.
    checkText(QString::fromUtf8(bytes, qsizetype(size)));

    if (size >= sizeof(qint32)) {
        qint32 value;
        std::memcpy(&value, data, sizeof value);
        checkValue(value);
    }
    return 0;
}
