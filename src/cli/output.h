#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Lines on standard output (traffic) and standard error (notes), each
// flushed at once so that a reader behind a pipe sees it in time.
namespace Output {

void line(const QByteArray &text);
void json(const QJsonObject &object);
void note(const QString &message);

} // namespace Output
