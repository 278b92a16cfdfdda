#include "commandtext.h"

#include "bytetext.h"
#include "integertext.h"
#include "latin1text.h"
#include "sendfailure.h"

std::optional<SendCommand> readCommand(const QString &cmd, const QString &text, QString *error)
{
    const auto number = parseInteger(cmd);
    // Worded as the window words the same fault.
    SendFailure failure;
    if (!number) {
        failure.kind = SendFailure::Kind::CommandNotANumber;
        failure.value = cmd;
        *error = sendFailureText(failure);
        return std::nullopt;
    }
    const Latin1Text latin1 = toLatin1Text(text);
    if (!latin1.exact) {
        failure.kind = SendFailure::Kind::ParameterNotOneByte;
        failure.value = firstCharacterBeyondLatin1(text);
        *error = sendFailureText(failure) + QStringLiteral(" Write its bytes as \\xNN.");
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
