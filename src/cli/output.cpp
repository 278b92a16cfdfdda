#include "output.h"

#include <QJsonDocument>

#include <cstdio>

namespace {

void write(std::FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

namespace Output {

void line(const QByteArray &text)
{
    write(stdout, text);
}

void json(const QJsonObject &object)
{
    write(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void note(const QString &message)
{
    write(stderr, "vantrel-cli: " + message.toLocal8Bit());
}

} // namespace Output
