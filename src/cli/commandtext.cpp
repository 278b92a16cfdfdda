#include "commandtext.h"

#include "bytetext.h"
#include "integertext.h"
#include "latin1text.h"

std::optional<SendCommand> readCommand(const QString &cmd, const QString &text, QString *error)
{
    const auto number = parseInteger(cmd);
    if (!number) {
        *error = QStringLiteral("\"%1\" is no command number (decimal, or hex after $, x or 0x)").arg(cmd);
        return std::nullopt;
    }
    const Latin1Text latin1 = toLatin1Text(text);
    if (!latin1.exact) {
        *error = QStringLiteral("the text holds a character with no one-byte form; write its bytes as \\xNN");
        return std::nullopt;
    }
    const auto bytes = ByteText::unescaped(latin1.bytes);
    if (!bytes) {
        *error = QStringLiteral("the text holds a backslash that is neither \\\\ nor \\xNN");
        return std::nullopt;
    }
    return SendCommand { *number, *bytes };
}

std::optional<SendCommand> readCommandLine(const QByteArray &line, QString *error)
{
    error->clear();
    QByteArray rest = line;
    while (rest.endsWith('\n') || rest.endsWith('\r'))
        rest.chop(1);
    if (rest.trimmed().isEmpty() || rest.trimmed().startsWith('#'))
        return std::nullopt;
    rest = rest.mid(rest.indexOf(rest.trimmed().at(0)));
    qsizetype blank = 0;
    while (blank < rest.size() && rest.at(blank) != ' ' && rest.at(blank) != '\t')
        ++blank;
    const QByteArray cmd = rest.left(blank);
    const QByteArray text = blank < rest.size() ? rest.mid(blank + 1) : QByteArray();
    return readCommand(QString::fromLocal8Bit(cmd), QString::fromLocal8Bit(text), error);
}
