#include "bridgeoptions.h"

#include "bridgetopics.h"
#include "hostport.h"
#include "hosttext.h"
#include "interfacebroadcast.h"
#include "mqttclient.h"
#include "numberoptions.h"
#include "udp_routines.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>


namespace {

const QString UsernameVariable = QStringLiteral("VANTREL_MQTT_USERNAME");
const QString PasswordVariable = QStringLiteral("VANTREL_MQTT_PASSWORD");

const QString Description = QStringLiteral(
        "Bridges many boards to an MQTT broker, for Home Assistant, Node-RED and the like.\n"
        "\n"
        "  bridge [options] --board NAME=ADDRESS[:PORT] ...\n"
        "  bridge [options] --discover [--interface NAME]\n"
        "\n"
        "For each board NAME, under the base (default vantrel):\n"
        "  BASE/NAME/led           ON or OFF, retained, as the board last said\n"
        "  BASE/NAME/led/set       ON, OFF or TOGGLE: sends command 11 \"ON\" or \"OFF\"\n"
        "  BASE/NAME/availability  online or offline, retained, from a poll every --poll ms\n"
        "  BASE/NAME/command       {\"command\": 5, \"text\": \"...\"}: sends that command\n"
        "  BASE/NAME/reply         the outcome, as \"vantrel-cli send --json\" prints it\n"
        "  BASE/NAME/event         the board's own commands, as \"vantrel-cli listen --json\"\n"
        "  BASE/bridge/ID/status   online, and offline as the bridge's last will, retained\n"
        "Home Assistant finds every board by retained configs under the discovery prefix.\n"
        "The board's own commands on --port are answered as the window answers them.\n"
        "\n"
        "The broker's user name and password come from --credentials FILE (one line\n"
        "USER:PASSWORD) or from %1 and\n"
        "%2, never from the command line.\n"
        "SIGINT and SIGTERM publish offline and end it with exit code 0; it ends with 1\n"
        "when it cannot listen on --port, 2 for wrong usage.")
        .arg(UsernameVariable, PasswordVariable);

// NAME and ADDRESS[:PORT] of one board; ADDRESS dotted decimal or localhost,
// as replies are told apart by the address they come from.
bool readBoard(const QString &name, const QString &destination, BridgeOptions::Board *board, QString *error)
{
    const QString problem = BridgeTopics::boardNameProblem(name);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    QString host;
    int port = 0;
    if (!splitHostPort(destination, &host, &port, error))
        return false;
    const auto address = literalAddress(host);
    if (!address) {
        *error = QStringLiteral("the board \"%1\" needs its address in dotted decimal, not \"%2\"").arg(name, host);
        return false;
    }
    board->name = name;
    board->ipv4 = address->toIPv4Address();
    board->port = quint16(port ? port : DefaultPort::Board);
    return true;
}

bool readBoardsFile(const QString &path, QList<BridgeOptions::Board> *boards, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the boards file %1: %2").arg(path, file.errorString());
        return false;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QString line = QString::fromUtf8(file.readLine());
        // No name or address holds a '#': the rest of the line is a comment.
        line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(blanks);
        BridgeOptions::Board board;
        if (fields.size() != 2) {
            *error = QStringLiteral("%1 line %2: \"%3\" is not NAME ADDRESS[:PORT]").arg(path).arg(lineNumber).arg(line);
            return false;
        }
        if (!readBoard(fields.at(0), fields.at(1), &board, error)) {
            *error = QStringLiteral("%1 line %2: %3").arg(path).arg(lineNumber).arg(*error);
            return false;
        }
        boards->append(board);
    }
    return true;
}

bool readCredentials(const QString &path, QString *username, QString *password, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the credentials file %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        *error = QStringLiteral("the credentials file %1 holds no USER:PASSWORD line").arg(path);
        return false;
    }
    *username = QString::fromUtf8(line.left(colon));
    *password = QString::fromUtf8(line.mid(colon + 1));
    return true;
}

} // namespace

BridgeOptions BridgeOptions::parse(const QStringList &arguments)
{
    BridgeOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("bridge"), QStringLiteral("The bridge command."),
                                 QStringLiteral("bridge"));
    parser.addOptions({
            { QStringLiteral("broker"),
              QStringLiteral("The broker, HOST[:PORT], mqtt://HOST[:PORT] or mqtts://HOST[:PORT] "
                             "(default localhost, port %1, %2 with TLS).")
                      .arg(MqttClient::DefaultPort).arg(MqttClient::DefaultTlsPort),
              QStringLiteral("HOST[:PORT]") },
            { QStringLiteral("tls"), QStringLiteral("Talk to the broker over TLS, as mqtts:// does.") },
            { QStringLiteral("ca-file"),
              QStringLiteral("With TLS: the CA certificates (PEM) the broker's certificate is checked "
                             "against (default: the system's)."),
              QStringLiteral("FILE") },
            { QStringLiteral("credentials"),
              QStringLiteral("The broker's user name and password, one line USER:PASSWORD."),
              QStringLiteral("FILE") },
            { QStringLiteral("client-id"),
              QStringLiteral("The MQTT client id (default vantrel-bridge-ID)."), QStringLiteral("TEXT") },
            { QStringLiteral("id"),
              QStringLiteral("This bridge's name in its topics (default: the host name, made topic-safe)."),
              QStringLiteral("ID") },
            { QStringLiteral("base"), QStringLiteral("The topics' base (default vantrel)."),
              QStringLiteral("TOPIC") },
            { QStringLiteral("discovery-prefix"),
              QStringLiteral("Home Assistant's discovery prefix (default homeassistant)."),
              QStringLiteral("TOPIC") },
            { QStringLiteral("port"),
              QStringLiteral("The port to answer the boards' own commands on (default %1; 0: any "
                             "free port).").arg(DefaultPort::Listener),
              QStringLiteral("N") },
            { QStringLiteral("bind"),
              QStringLiteral("The bridge's own address for the boards: its answering port and "
                             "its exchanges (default: every address)."),
              QStringLiteral("ADDRESS") },
            { QStringLiteral("poll"),
              QStringLiteral("How often each board is asked whether it answers (default %1).")
                      .arg(DefaultPollMs),
              QStringLiteral("MS") },
            { QStringLiteral("timeout"),
              QStringLiteral("How long to wait for each reply (default %1, or half the poll if "
                             "that is shorter).").arg(DefaultTimeoutMs),
              QStringLiteral("MS") },
            { QStringLiteral("board"),
              QStringLiteral("A board: NAME of letters, digits, _ and -; ADDRESS dotted decimal; "
                             "PORT default %1. Again for each board.").arg(DefaultPort::Board),
              QStringLiteral("NAME=ADDRESS[:PORT]") },
            { QStringLiteral("boards-file"),
              QStringLiteral("Boards from a file, one \"NAME ADDRESS[:PORT]\" a line, # for comments."),
              QStringLiteral("FILE") },
            { QStringLiteral("discover"),
              QStringLiteral("Look for boards by a broadcast to 255.255.255.255, at start and every "
                             "--discover-every ms; each found joins, named after its address and port.") },
            { QStringLiteral("discover-every"),
              QStringLiteral("How often to look again (default %1).").arg(DefaultDiscoverEveryMs),
              QStringLiteral("MS") },
            { QStringLiteral("discover-to"),
              QStringLiteral("Look there instead of 255.255.255.255 (a network's broadcast address)."),
              QStringLiteral("ADDRESS") },
            { QStringLiteral("discover-port"),
              QStringLiteral("The boards' port to look on (default %1).").arg(DefaultPort::Board),
              QStringLiteral("N") },
            { QStringLiteral("interface"),
              QStringLiteral("Look through that network card, to its broadcast address from its own address."),
              QStringLiteral("NAME") },
    });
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
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return usageError(QStringLiteral("bridge takes no argument, not \"%1\"").arg(positional.at(1)));
    QString error;

    // The broker.
    QString broker = parser.value(QStringLiteral("broker"));
    options.tls = parser.isSet(QStringLiteral("tls"));
    if (broker.startsWith(QLatin1String("mqtts://"))) {
        options.tls = true;
        broker = broker.mid(8);
    } else if (broker.startsWith(QLatin1String("mqtt://"))) {
        if (options.tls)
            return usageError(QStringLiteral("--tls does not go with a mqtt:// broker"));
        broker = broker.mid(7);
    }
    if (parser.isSet(QStringLiteral("broker"))) {
        int port = 0;
        if (!splitHostPort(broker, &options.brokerHost, &port, &error))
            return usageError(QStringLiteral("--broker: %1").arg(error));
        options.brokerPort = quint16(port);
    }
    if (options.tls && !MqttClient::supportsTls())
        return usageError(QStringLiteral("this build's libmosquitto has no TLS (see platforms.md): "
                                         "give a broker without mqtts:// or --tls"));
    if (options.brokerPort == 0)
        options.brokerPort = options.tls ? MqttClient::DefaultTlsPort : MqttClient::DefaultPort;
    options.caFile = parser.value(QStringLiteral("ca-file"));
    if (!options.caFile.isEmpty() && !options.tls)
        return usageError(QStringLiteral("--ca-file applies to TLS only: add --tls or say mqtts://"));

    if (parser.isSet(QStringLiteral("credentials"))) {
        if (!readCredentials(parser.value(QStringLiteral("credentials")), &options.username, &options.password,
                             &error))
            return usageError(error);
    } else {
        options.username = qEnvironmentVariable(qPrintable(UsernameVariable));
        options.password = qEnvironmentVariable(qPrintable(PasswordVariable));
        if (options.username.isEmpty() && !options.password.isEmpty())
            return usageError(QStringLiteral("%1 is set but %2 is not").arg(PasswordVariable, UsernameVariable));
    }

    // Names.
    options.id = parser.isSet(QStringLiteral("id"))
            ? parser.value(QStringLiteral("id"))
            : BridgeTopics::madeSafe(QHostInfo::localHostName(), QStringLiteral("vantrel"));
    if (const QString problem = BridgeTopics::idProblem(options.id); !problem.isEmpty())
        return usageError(QStringLiteral("--id: %1").arg(problem));
    options.clientId = parser.isSet(QStringLiteral("client-id")) ? parser.value(QStringLiteral("client-id"))
                                                                 : QStringLiteral("vantrel-bridge-") + options.id;
    if (options.clientId.isEmpty() || options.clientId.toUtf8().size() > 65535)
        return usageError(QStringLiteral("--client-id is empty or too long"));
    if (parser.isSet(QStringLiteral("base")))
        options.base = parser.value(QStringLiteral("base"));
    if (const QString problem = BridgeTopics::baseProblem(options.base); !problem.isEmpty())
        return usageError(QStringLiteral("--base %1").arg(problem));
    if (parser.isSet(QStringLiteral("discovery-prefix")))
        options.discoveryPrefix = parser.value(QStringLiteral("discovery-prefix"));
    if (const QString problem = BridgeTopics::baseProblem(options.discoveryPrefix); !problem.isEmpty())
        return usageError(QStringLiteral("--discovery-prefix %1").arg(problem));

    // Timing and the answering port.
    int answerPort = DefaultPort::Listener;
    if (!readNumberOptions(parser,
                           { { "port", 0, 65535, &answerPort }, { "poll", MinPollMs, MaxOptionMs, &options.pollMs } },
                           &error))
        return usageError(error);
    options.answerPort = quint16(answerPort);
    if (parser.isSet(QStringLiteral("bind"))) {
        const auto address = dottedDecimalAddress(parser.value(QStringLiteral("bind")).toLatin1());
        if (!address)
            return usageError(QStringLiteral("--bind needs an IPv4 address in dotted decimal, not \"%1\"")
                                      .arg(parser.value(QStringLiteral("bind"))));
        options.bindIpv4 = *address;
    }
    options.timeoutMs = qMin(DefaultTimeoutMs, options.pollMs / 2);
    if (!readNumberOptions(parser, { { "timeout", 1, options.pollMs - 1, &options.timeoutMs } }, &error))
        return usageError(error + QStringLiteral(" (shorter than --poll)"));

    // Boards.
    for (const QString &spec : parser.values(QStringLiteral("board"))) {
        const qsizetype equals = spec.indexOf(QLatin1Char('='));
        if (equals < 0)
            return usageError(QStringLiteral("--board \"%1\" is not NAME=ADDRESS[:PORT]").arg(spec));
        Board board;
        if (!readBoard(spec.left(equals), spec.mid(equals + 1), &board, &error))
            return usageError(QStringLiteral("--board: %1").arg(error));
        options.boards.append(board);
    }
    for (const QString &path : parser.values(QStringLiteral("boards-file"))) {
        if (!readBoardsFile(path, &options.boards, &error))
            return usageError(error);
    }

    // Discovery.
    options.interfaceName = parser.value(QStringLiteral("interface"));
    options.discover = parser.isSet(QStringLiteral("discover")) || parser.isSet(QStringLiteral("interface"))
            || parser.isSet(QStringLiteral("discover-to"));
    if (parser.isSet(QStringLiteral("discover-to"))) {
        const QString to = parser.value(QStringLiteral("discover-to"));
        if (!options.interfaceName.isEmpty())
            return usageError(QStringLiteral("--discover-to and --interface both say where to look: give one"));
        const auto address = dottedDecimalAddress(to.toLatin1());
        if (!address)
            return usageError(QStringLiteral("--discover-to needs an IPv4 address in dotted decimal, not \"%1\"")
                                      .arg(to));
        // From the number read here: QHostAddress would read 010 as octal.
        options.discoverTo = QHostAddress(*address);
    }
    if (parser.isSet(QStringLiteral("interface"))) {
        const InterfaceBroadcast route = interfaceBroadcast(options.interfaceName);
        if (route.destination.isNull())
            return usageError(route.error);
    }
    int discoverPort = DefaultPort::Board;
    if (!readNumberOptions(parser, { { "discover-port", 1, 65535, &discoverPort },
                                     { "discover-every", 1000, MaxOptionMs, &options.discoverEveryMs } },
                           &error))
        return usageError(error);
    options.discoverPort = quint16(discoverPort);
    if (!options.discover) {
        for (const char *name : { "discover-every", "discover-port" }) {
            if (parser.isSet(QString::fromLatin1(name)))
                return usageError(QStringLiteral("--%1 only applies with --discover").arg(QLatin1String(name)));
        }
    }
    if (options.boards.isEmpty() && !options.discover)
        return usageError(QStringLiteral("no board: give --board NAME=ADDRESS[:PORT], --boards-file FILE or --discover"));
    options.mode = Mode::Run;
    return options;
}
