#include "boardoptions.h"

#include <QCommandLineParser>
#include <climits>
#include <optional>

namespace {

constexpr int MaxCount = 1000000;
constexpr int MaxMilliseconds = 3600 * 1000;

const QString Description = QStringLiteral(
        "Plays the board for Vantrel: answers command 11 \"ON\"/\"OFF\" by setting its LED\n"
        "and replying 11 with the new state, every other command frame with 255 \"ACK\",\n"
        "and ignores datagrams that are no frame. Replies go from its own port to the\n"
        "sender. With --send-toggle it also sends toggle requests (command 1) to the\n"
        "tool's port; datagrams from the tool's port are taken as the tool's answers\n"
        "and never answered. Prints one line per datagram received and sent.\n"
        "Listening on a LAN address, or on 0.0.0.0 (the default), it answers every\n"
        "host there like a real board.");

std::optional<int> readNumber(const QCommandLineParser &parser, const QString &name, int min,
                              int max, QString *error)
{
    bool ok = false;
    const QString text = parser.value(name);
    const int value = text.toInt(&ok, 10);
    if (!ok || value < min || value > max) {
        *error = QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\"")
                         .arg(name).arg(min).arg(max).arg(text);
        return std::nullopt;
    }
    return value;
}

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
        if (!options.bindAddress.setAddress(text)
            || options.bindAddress.protocol() != QAbstractSocket::IPv4Protocol)
            return usageError(QStringLiteral("--bind needs an IPv4 address such as 127.0.0.1, "
                                             "not \"%1\"").arg(text));
    }

    struct NumberOption
    {
        const char *name;
        int min;
        int max;
        int *target;
    };
    int port = options.port;
    int toolPort = options.toolPort;
    const NumberOption numbers[] = {
        { "port", 0, 65535, &port },
        { "exit-after", 1, INT_MAX, &options.exitAfter },
        { "tool-port", 1, 65535, &toolPort },
        { "count", 1, MaxCount, &options.count },
        { "toggle-every", 1, MaxMilliseconds, &options.toggleEveryMs },
        { "reply-timeout", 1, MaxMilliseconds, &options.replyTimeoutMs },
    };
    for (const NumberOption &number : numbers) {
        const QString name = QString::fromLatin1(number.name);
        if (!parser.isSet(name))
            continue;
        QString error;
        const auto value = readNumber(parser, name, number.min, number.max, &error);
        if (!value)
            return usageError(error);
        *number.target = *value;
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
