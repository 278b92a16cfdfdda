#include "boardoptions.h"

#include "hosttext.h"
#include "numberoptions.h"

#include <QCommandLineParser>
#include <climits>

namespace {

constexpr int MaxCount = 1000000;

const QString Description = QStringLiteral(
        "Plays the board for Vantrel: answers command 11 \"ON\"/\"OFF\" by setting its LED\n"
        "and replying 11 with the new state, every other command frame with 255 \"ACK\",\n"
        "and ignores datagrams that are no frame. Replies go from its own port to the\n"
        "sender. With --send-toggle it also sends toggle requests (command 1) to the\n"
        "tool's port; datagrams from the tool's port are taken as the tool's answers\n"
        "and never answered. Prints one line per datagram received and sent.\n"
        "Listening on a LAN address, or on 0.0.0.0 (the default), it answers every\n"
        "host there like a real board.\n"
        "\n"
        "With --boards N it plays N boards in one process, each with its own LED and\n"
        "socket: on consecutive ports from --port, or with --one-port on consecutive\n"
        "addresses from --bind (127.0.1.1, 127.0.1.2, ...), all on one port. Each\n"
        "says where it listens; their traffic lines start with that address and port.\n"
        "With --send-toggle each board sends its --count requests, the boards in turn,\n"
        "spread evenly over every --toggle-every.");

} // namespace

BoardOptions BoardOptions::parse(const QStringList &arguments)
{
    BoardOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions({
            { QStringLiteral("port"),
              QStringLiteral("UDP port to listen and answer on (default %1; 0: any free port).")
                      .arg(DefaultPort),
              QStringLiteral("N") },
            { QStringLiteral("bind"),
              QStringLiteral("Local IPv4 address to listen on (default 0.0.0.0)."),
              QStringLiteral("ADDRESS") },
            { QStringLiteral("send-toggle"),
              QStringLiteral("Send toggle requests to the tool at HOST."), QStringLiteral("HOST") },
            { QStringLiteral("tool-port"),
              QStringLiteral("The tool's port (default %1).").arg(DefaultToolPort),
              QStringLiteral("N") },
            { QStringLiteral("count"),
              QStringLiteral("How many toggle requests to send (default 1)."), QStringLiteral("N") },
            { QStringLiteral("toggle-every"),
              QStringLiteral("Time between toggle requests (default %1).").arg(DefaultToggleEveryMs),
              QStringLiteral("MS") },
            { QStringLiteral("reply-timeout"),
              QStringLiteral("How long to wait for the tool's answer (default %1).")
                      .arg(DefaultReplyTimeoutMs),
              QStringLiteral("MS") },
            { QStringLiteral("exit-when-done"),
              QStringLiteral("Stop once every toggle request was answered (exit 0) or timed "
                             "out (exit 1).") },
            { QStringLiteral("exit-after"),
              QStringLiteral("Stop after N datagrams were received."), QStringLiteral("N") },
            { QStringLiteral("silent"),
              QStringLiteral("Answer no command frame, like a board that has stopped "
                             "answering; what arrives is still printed.") },
            { QStringLiteral("boards"),
              QStringLiteral("Play N boards (at most %1).").arg(MaxBoards), QStringLiteral("N") },
            { QStringLiteral("one-port"),
              QStringLiteral("With --boards: every board on --port, each on its own address "
                             "counted up from --bind; on loopback they all hear "
                             "127.255.255.255 too.") },
            { QStringLiteral("details"),
              QStringLiteral("Add each datagram's size, bytes in hex and, for received ones, "
                             "the address it was sent to.") },
    });
    options.helpText = parser.helpText();

    auto usageError = [&options](const QString &message) {
        options.outcome = Outcome::UsageError;
        options.error = message;
        return options;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        options.outcome = Outcome::Help;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"")
                                  .arg(parser.positionalArguments().constFirst()));

    if (parser.isSet(QStringLiteral("bind"))) {
        const QString text = parser.value(QStringLiteral("bind"));
        const auto address = dottedDecimalAddress(text.toLatin1());
        if (!address)
            return usageError(QStringLiteral("--bind needs an IPv4 address such as 127.0.0.1, "
                                             "not \"%1\"").arg(text));
        options.bindAddress = QHostAddress(*address);
    }

    int port = options.port;
    int toolPort = options.toolPort;
    QString error;
    if (!readNumberOptions(parser, {
                { "port", 0, 65535, &port },
                { "exit-after", 1, INT_MAX, &options.exitAfter },
                { "tool-port", 1, 65535, &toolPort },
                { "count", 1, MaxCount, &options.count },
                { "toggle-every", 1, MaxOptionMs, &options.toggleEveryMs },
                { "reply-timeout", 1, MaxOptionMs, &options.replyTimeoutMs },
                { "boards", 1, MaxBoards, &options.boards },
            }, &error))
        return usageError(error);
    options.onePort = parser.isSet(QStringLiteral("one-port"));
    if (options.onePort) {
        if (options.boards == 0)
            return usageError(QStringLiteral("--one-port only applies with --boards"));
        const quint32 first = options.bindAddress.toIPv4Address();
        if (first == 0)
            return usageError(QStringLiteral("--one-port needs --bind with the first board's address, "
                                             "such as 127.0.1.1"));
        if (quint64(first) + quint64(options.boards) - 1 > 0xFFFFFFFFu)
            return usageError(QStringLiteral("%1 boards from %2 run past 255.255.255.255")
                                      .arg(options.boards)
                                      .arg(addressText(options.bindAddress)));
    } else if (port != 0 && port + qMax(options.boards, 1) - 1 > 65535) {
        return usageError(QStringLiteral("%1 boards from port %2 run past port 65535")
                                  .arg(options.boards)
                                  .arg(port));
    }
    options.port = quint16(port);
    options.toolPort = quint16(toolPort);
    options.details = parser.isSet(QStringLiteral("details"));
    options.silent = parser.isSet(QStringLiteral("silent"));

    options.toggleHost = parser.value(QStringLiteral("send-toggle"));
    if (parser.isSet(QStringLiteral("send-toggle")) && options.toggleHost.isEmpty())
        return usageError(QStringLiteral("--send-toggle needs a host"));
    if (options.toggleHost.isEmpty()) {
        // An option that would do nothing is refused rather than ignored.
        for (const char *name : { "tool-port", "count", "toggle-every", "reply-timeout",
                                  "exit-when-done" }) {
            if (parser.isSet(QString::fromLatin1(name)))
                return usageError(QStringLiteral("--%1 only applies with --send-toggle")
                                          .arg(QString::fromLatin1(name)));
        }
    }
    options.exitWhenDone = parser.isSet(QStringLiteral("exit-when-done"));
    return options;
}
