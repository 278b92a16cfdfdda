#include "clioptions.h"

#include "discoveroptions.h"
#include "exitcode.h"
#include "hostport.h"
#include "numberoptions.h"
#include "udp_routines.h"

#include <QCommandLineParser>

#include <optional>

namespace {

const QString BroadcastAddress = QString::fromLatin1(CliOptions::BroadcastAddress);
const QString DefaultCommand = QString::number(StartingCommand::Cmd);
const QString DefaultText = QString::fromLatin1(StartingCommand::Text);

const QString BridgeUsage = QStringLiteral(
        "  bridge --broker HOST --board NAME=ADDRESS[:PORT] ...\n"
        "      Bridges many boards to an MQTT broker (vantrel-cli bridge --help).\n");

const QString Description = QStringLiteral(
        "Talks to the board as Vantrel's window does, without a window.\n"
        "\n"
        "  send ADDRESS[:PORT] [COMMAND [TEXT]]\n"
        "      Sends one command frame (default port %1) and waits for the reply from\n"
        "      that port. COMMAND: decimal, or hex after $, x or 0x; only its low 8 bits\n"
        "      go into the frame. TEXT: \\xNN for any byte, \\\\ for a backslash.\n"
        "      No COMMAND: 200 \"Hi Quirnel\", as the window starts. COMMAND alone: no text.\n"
        "      COMMAND \"-\" (or --stdin): one \"COMMAND TEXT\" a line from standard input.\n"
        "      A negative COMMAND follows \"--\". With --broadcast, ADDRESS is left out.\n"
        "  discover [COMMAND [TEXT]]  (or send --broadcast --all)\n"
        "      Sends one command frame (default 200 \"Hi Quirnel\") to 255.255.255.255,\n"
        "      port %1, and lists every board that answers within the time-out (default\n"
        "      %8 ms): one line each, with its address, port, reply and round trip.\n"
        "  listen\n"
        "      Answers the board's commands on port %2 as the window does.\n"
        "%9"
        "\n"
        "Traffic goes to standard output, notes and errors to standard error.\n"
        "\n"
        "Exit codes:\n"
        "  %3  every command answered; discover: a board answered; listen stopped by\n"
        "     SIGINT or SIGTERM\n"
        "  %4  a send failed or the destination port is closed; listen could not\n"
        "     bind its port\n"
        "  %5  wrong usage, a line on standard input that is no command, or an\n"
        "     --interface with no IPv4 broadcast\n"
        "  %6  no reply within the time-out; discover: no board answered\n"
        "  %7  a reply that is no command frame\n"
        "  %10 send stopped by SIGINT (Ctrl+C), %11 by SIGTERM; the summary comes first\n"
        "With many commands the first that applies of %10/%11, %5, %4, %7, %6, %3.")
        .arg(DefaultPort::Board).arg(DefaultPort::Listener)
        .arg(ExitCode::Ok).arg(ExitCode::Failed).arg(ExitCode::Usage).arg(ExitCode::NoReply)
        .arg(ExitCode::NotAFrame).arg(CliOptions::DefaultDiscoverTimeoutMs).arg(BridgeUsage)
        .arg(ExitCode::Interrupted).arg(ExitCode::Terminated);

} // namespace

CliOptions CliOptions::parse(const QStringList &arguments)
{
    CliOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("send, discover or listen."),
                                 QStringLiteral("send|discover|listen"));
    parser.addOptions({
            { QStringLiteral("port"),
              QStringLiteral("send: the destination port when ADDRESS has none (default %1); "
                             "discover: the boards' port (default %1); listen: the port to answer on (default %2; 0: any free port).")
                      .arg(DefaultPort::Board).arg(DefaultPort::Listener),
              QStringLiteral("N") },
            { QStringLiteral("broadcast"),
              QStringLiteral("send: to %1 instead of an ADDRESS.").arg(BroadcastAddress) },
            { QStringLiteral("timeout"),
              QStringLiteral("send: how long to wait for each reply (default %1); discover: for "
                             "the boards' replies (default %2).")
                      .arg(DefaultTimeoutMs).arg(DefaultDiscoverTimeoutMs),
              QStringLiteral("MS") },
            { QStringLiteral("count"),
              QStringLiteral("send: the command N times (at most %1).").arg(MaxCount),
              QStringLiteral("N") },
            { QStringLiteral("interval"),
              QStringLiteral("send: time from one send to the next with many commands "
                             "(default 0)."),
              QStringLiteral("MS") },
            { QStringLiteral("stdin"),
              QStringLiteral("send: the commands from standard input, as COMMAND \"-\".") },
            { QStringLiteral("echo"),
              QStringLiteral("listen: answer every command with itself (\"Send Echo\"); a "
                             "toggle request still switches the LED.") },
            { QStringLiteral("json"),
              QStringLiteral("One JSON object a line instead of traffic lines.") },
    });
    parser.addOptions(discoverOptionList());
    options.helpText = parser.helpText();

    auto usageError = [&options](const QString &message) {
        options.mode = Mode::UsageError;
        options.error = message;
        return options;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        options.mode = Mode::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.mode = Mode::Version;
        return options;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("say send, discover or listen"));
    const QString verb = positional.takeFirst();
    options.json = parser.isSet(QStringLiteral("json"));
    QString error;

    if (verb == QLatin1String("discover")
        || (verb == QLatin1String("send") && parser.isSet(QStringLiteral("all")))) {
        if (verb == QLatin1String("send") && !parser.isSet(QStringLiteral("broadcast")))
            return usageError(QStringLiteral("--all only applies with --broadcast"));
        if (verb == QLatin1String("discover") && parser.isSet(QStringLiteral("broadcast")))
            return usageError(QStringLiteral("discover always broadcasts; --broadcast is for send"));
        if (!parseDiscover(parser, positional, &options, &error))
            return usageError(error);
        return options;
    }
    if (parser.isSet(QStringLiteral("to")))
        return usageError(QStringLiteral("--to only applies to discover; send takes ADDRESS"));

    if (verb == QLatin1String("listen")) {
        for (const char *name : { "broadcast", "timeout", "count", "interval", "stdin", "interface", "all" }) {
            if (parser.isSet(QString::fromLatin1(name)))
                return usageError(QStringLiteral("--%1 does not apply to listen").arg(QLatin1String(name)));
        }
        if (!positional.isEmpty())
            return usageError(QStringLiteral("listen takes no argument, not \"%1\"").arg(positional.first()));
        int port = DefaultPort::Listener;
        if (!readNumberOptions(parser, { { "port", 0, 65535, &port } }, &error))
            return usageError(error);
        options.listenPort = quint16(port);
        options.echo = parser.isSet(QStringLiteral("echo"));
        options.mode = Mode::Listen;
        return options;
    }
    if (verb != QLatin1String("send"))
        return usageError(QStringLiteral("unknown command \"%1\": say send, discover or listen").arg(verb));

    if (parser.isSet(QStringLiteral("echo")))
        return usageError(QStringLiteral("--echo only applies to listen"));
    std::optional<int> port;
    options.broadcast = parser.isSet(QStringLiteral("broadcast"));
    options.interfaceName = parser.value(QStringLiteral("interface"));
    if (parser.isSet(QStringLiteral("interface")) && (!options.broadcast || options.interfaceName.isEmpty()))
        return usageError(QStringLiteral("--interface NAME only applies with --broadcast or discover"));
    if (options.broadcast) {
        options.host = BroadcastAddress;
    } else {
        if (positional.isEmpty())
            return usageError(QStringLiteral("send needs ADDRESS[:PORT] or --broadcast"));
        int given = 0;
        if (!splitHostPort(positional.takeFirst(), &options.host, &given, &error))
            return usageError(error);
        if (given != 0)
            port = given;
    }
    if (parser.isSet(QStringLiteral("port"))) {
        if (port)
            return usageError(QStringLiteral("the port is given twice, after ADDRESS and with --port"));
        int number = 0;
        if (!readNumberOptions(parser, { { "port", 1, 65535, &number } }, &error))
            return usageError(error);
        port = number;
    }
    options.port = quint16(port.value_or(DefaultPort::Board));

    if (positional.size() > 2)
        return usageError(QStringLiteral("too many arguments from \"%1\" on; quote a TEXT with blanks")
                                  .arg(positional.at(2)));
    options.fromStdin = parser.isSet(QStringLiteral("stdin"))
            || (!positional.isEmpty() && positional.first() == QLatin1String("-"));
    if (options.fromStdin) {
        if (positional.size() > (positional.isEmpty() || positional.first() != QLatin1String("-") ? 0 : 1))
            return usageError(QStringLiteral("commands come from standard input: no COMMAND or TEXT"));
        if (parser.isSet(QStringLiteral("count")))
            return usageError(QStringLiteral("--count does not apply to commands from standard input"));
    } else {
        const auto command = readCommand(positional.value(0, DefaultCommand),
                                         positional.isEmpty() ? DefaultText : positional.value(1),
                                         &error);
        if (!command)
            return usageError(error);
        options.command = *command;
    }

    if (!readNumberOptions(parser, {
                { "timeout", 0, MaxOptionMs, &options.timeoutMs },
                { "count", 1, MaxCount, &options.count },
                { "interval", 0, MaxOptionMs, &options.intervalMs },
            }, &error))
        return usageError(error);
    options.many = options.fromStdin || parser.isSet(QStringLiteral("count"));
    if (parser.isSet(QStringLiteral("interval")) && !options.many)
        return usageError(QStringLiteral("--interval only applies with --count or standard input"));
    options.mode = Mode::Send;
    return options;
}
