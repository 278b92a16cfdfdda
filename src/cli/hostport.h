#pragma once

#include <QString>

// "ADDRESS", "ADDRESS:PORT", "[IPV6]" or "[IPV6]:PORT", as the command line
// names a destination or a broker; *port 0 when not given, else 1..65535.
// On failure *error says why.
bool splitHostPort(const QString &text, QString *host, int *port, QString *error);
