#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The text's bytes, one per character; nullopt when a character has no
// one-byte form, so nothing is ever silently substituted.
std::optional<QByteArray> toLatin1Exactly(const QString &text);
