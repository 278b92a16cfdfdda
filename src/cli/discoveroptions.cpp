#include "discoveroptions.h"

#include "clioptions.h"
#include "hosttext.h"
#include "numberoptions.h"
#include "udp_routines.h"

#include <QCommandLineParser>

QList<QCommandLineOption> discoverOptionList()
{
    return {
        { QStringLiteral("interface"),
          QStringLiteral("send --broadcast, discover: the broadcast leaves through this network "
                         "card, to its own broadcast address (on Windows also the name the "
                         "adapter shows, such as \"Ethernet 2\")."),
          QStringLiteral("NAME") },
        { QStringLiteral("to"),
          QStringLiteral("discover: send to this address instead of 255.255.255.255, such as a "
                         "network's broadcast address (192.168.1.255)."),
          QStringLiteral("ADDRESS") },
        { QStringLiteral("all"),
          QStringLiteral("send --broadcast: every board that answers, as discover.") },
    };
}

bool parseDiscover(const QCommandLineParser &parser, const QStringList &positional, CliOptions *options,
                   QString *error)
{
    for (const char *name : { "count", "interval", "stdin", "echo" }) {
        if (parser.isSet(QString::fromLatin1(name))) {
            *error = QStringLiteral("--%1 does not apply to discover").arg(QLatin1String(name));
            return false;
        }
    }
    if (positional.size() > 2) {
        *error = QStringLiteral("too many arguments from \"%1\" on; quote a TEXT with blanks")
                         .arg(positional.at(2));
        return false;
    }
    if (!positional.isEmpty() && positional.first() == QLatin1String("-")) {
        *error = QStringLiteral("discover sends one command, not commands from standard input");
        return false;
    }
    options->interfaceName = parser.value(QStringLiteral("interface"));
    if (parser.isSet(QStringLiteral("interface")) && options->interfaceName.isEmpty()) {
        *error = QStringLiteral("--interface needs the name of a network card");
        return false;
    }
    if (parser.isSet(QStringLiteral("to"))) {
        if (!options->interfaceName.isEmpty()) {
            *error = QStringLiteral("--to and --interface both say where the broadcast goes; give one");
            return false;
        }
        const QString to = parser.value(QStringLiteral("to"));
        const auto address = dottedDecimalAddress(to.toLatin1());
        if (!address) {
            *error = QStringLiteral("--to needs an IPv4 address such as 192.168.1.255, not \"%1\"").arg(to);
            return false;
        }
        // From the number read here: QHostAddress would read 010 as octal.
        options->discoverTo = QHostAddress(*address);
    }

    const auto command = readCommand(positional.value(0, QString::number(StartingCommand::Cmd)),
                                     positional.isEmpty() ? QString::fromLatin1(StartingCommand::Text)
                                                          : positional.value(1),
                                     error);
    if (!command)
        return false;
    options->command = *command;

    int port = DefaultPort::Board;
    options->timeoutMs = CliOptions::DefaultDiscoverTimeoutMs;
    if (!readNumberOptions(parser, { { "port", 1, 65535, &port },
                                     { "timeout", 0, MaxOptionMs, &options->timeoutMs } },
                           error))
        return false;
    options->port = quint16(port);
    options->broadcast = true;
    options->mode = CliOptions::Mode::Discover;
    return true;
}
