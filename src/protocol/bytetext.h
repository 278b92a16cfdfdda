#pragma once

#include <QByteArray>
#include <optional>

// Bytes as one line of printable ASCII and back.
namespace ByteText {

// Bytes outside printable ASCII, and the backslash, as \xNN (two lower-case
// hex digits): the text stays one line and every byte can be read back.
QByteArray escaped(const QByteArray &bytes);

// The inverse of escaped(), which also takes upper-case digits and "\\" for
// one backslash. Any other backslash sequence: nullopt.
std::optional<QByteArray> unescaped(const QByteArray &text);

} // namespace ByteText
