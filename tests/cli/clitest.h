#pragma once

#include "bytetext.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// What the vantrel-cli suites share besides running it: where they send on
// loopback, and how they read its JSON lines.

inline const QHostAddress Loopback(QHostAddress::LocalHost);
constexpr int WaitMs = 5000;

inline QString destination(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

inline QJsonObject parsedLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

inline QByteArray bytesOf(const QJsonValue &value)
{
    return ByteText::unescaped(value.toString().toLatin1()).value_or("(not escaped text)");
}
