#include "numberoptions.h"

#include <QCommandLineParser>

bool readNumberOptions(const QCommandLineParser &parser, std::initializer_list<NumberOption> options,
                       QString *error)
{
    for (const NumberOption &option : options) {
        const QString name = QString::fromLatin1(option.name);
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        const QString text = parser.value(name);
        const int value = text.toInt(&ok, 10);
        if (!ok || value < option.min || value > option.max) {
            *error = QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\"")
                             .arg(name).arg(option.min).arg(option.max).arg(text);
            return false;
        }
        *option.target = value;
    }
    return true;
}
