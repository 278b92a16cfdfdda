#include "latin1text.h"

std::optional<QByteArray> toLatin1Exactly(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
    }
    return text.toLatin1();
}
