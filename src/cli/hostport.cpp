#include "hostport.h"

bool splitHostPort(const QString &text, QString *host, int *port, QString *error)
{
    QString rest = text;
    *port = 0;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *error = QStringLiteral("\"%1\" has no \"]\" after the address").arg(text);
            return false;
        }
        *host = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) {
            *error = QStringLiteral("\"%1\" has something other than \":PORT\" after the address").arg(text);
            return false;
        }
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        *host = colon < 0 ? rest : rest.left(colon);
        rest = colon < 0 ? QString() : rest.mid(colon);
    }
    if (host->isEmpty()) {
        *error = QStringLiteral("\"%1\" names no address").arg(text);
        return false;
    }
    if (rest.isEmpty())
        return true;
    bool ok = false;
    *port = rest.mid(1).toInt(&ok, 10);
    if (!ok || *port < 1 || *port > 65535) {
        *error = QStringLiteral("\"%1\" has no port from 1 to 65535 after the colon").arg(text);
        return false;
    }
    return true;
}
