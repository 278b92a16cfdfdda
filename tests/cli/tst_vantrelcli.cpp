#include "boardprocess.h"
#include "bytetext.h"
#include "cliprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

namespace {

const QHostAddress Loopback(QHostAddress::LocalHost);
constexpr int WaitMs = 5000;

QString destination(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// A port that nothing listens on: the system answers with "port unreachable".
quint16 closedPort()
{
    QUdpSocket probe;
    if (!probe.bind(Loopback, 0))
        return 0;
    return probe.localPort();
}

QJsonObject parsedLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

QByteArray bytesOf(const QJsonValue &value)
{
    return ByteText::unescaped(value.toString().toLatin1()).value_or("(not escaped text)");
}

const QStringList SendKeys { "command", "error", "led", "local_port", "outcome", "peer",
                             "reply_command", "reply_from", "reply_text", "rtt_ms", "text" };

} // namespace

class TestVantrelCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsToTheBoard_data();
    void sendsToTheBoard();
    void noReplyFromASilentBoard();
    void closedPortFails();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();
    void jsonKeepsEveryByte();
    void commandsFromStandardInput();
    void countSummarises();
    void listenAnswersTheBoard();
    void listenLogsEveryDatagram();
    void listenPortTaken();
    void listenStopsOnSignal_data();
    void listenStopsOnSignal();
};

// Every run below in the plain C locale that cron and systemd give a program,
// where standard error must still carry nothing but the program's own words.
void TestVantrelCli::initTestCase()
{
    qputenv("LC_ALL", "C");
}

void TestVantrelCli::sendsToTheBoard_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("led");

    QTest::newRow("window's defaults") << QStringList() << QByteArray("<200> - Hi Quirnel")
                                       << QByteArray("<255> - ACK") << QByteArray();
    QTest::newRow("LED on") << QStringList { "11", "ON" } << QByteArray("< 11> - ON")
                            << QByteArray("< 11> - ON") << QByteArray("LED ON");
    QTest::newRow("hex, low 8 bits in the frame") << QStringList { "0x10b", "OFF" }
                                                  << QByteArray("<267> - OFF")
                                                  << QByteArray("< 11> - OFF") << QByteArray("LED OFF");
    QTest::newRow("dollar hex, no text") << QStringList { "$5" } << QByteArray("<  5> - ")
                                         << QByteArray("<255> - ACK") << QByteArray();
}

void TestVantrelCli::sendsToTheBoard()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, led);

    BoardProcess board({ "--bind", "127.0.0.1", "--port", "0" });
    const quint16 port = board.waitForPort();
    QVERIFY(port);
    const CliRun run = runCli(QStringList { "send", destination(port) } + arguments);
    QCOMPARE(run.exitCode, 0);
    const QByteArray peer = "127.0.0.1:" + QByteArray::number(port) + '\t';
    QList<QByteArray> expected { "sent " + peer + sent, "received " + peer + received };
    if (!led.isEmpty())
        expected << led;
    QCOMPARE(run.lines(), expected);
    QVERIFY2(run.err.isEmpty(), run.err);
}

void TestVantrelCli::noReplyFromASilentBoard()
{
    BoardProcess board({ "--bind", "127.0.0.1", "--port", "0", "--silent" });
    const quint16 port = board.waitForPort();
    QVERIFY(port);
    const CliRun run = runCli({ "send", destination(port), "1", "--timeout", "300" });
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("No Response after 300ms!"), run.err);
    QVERIFY(run.elapsedMs >= 300);
    QCOMPARE(run.lines(), QList<QByteArray> { "sent 127.0.0.1:" + QByteArray::number(port) + "\t<  1> - " });
    QTRY_COMPARE_WITH_TIMEOUT(board.outputLines().size(), 1, WaitMs);
    const QList<QByteArray> heard = board.outputLines();
    QVERIFY2(heard.first().startsWith("received 127.0.0.1:") && heard.first().endsWith("\t<  1> - "),
             heard.first());
}

void TestVantrelCli::closedPortFails()
{
    const quint16 port = closedPort();
    QVERIFY(port);
    const CliRun run = runCli({ "send", destination(port), "--timeout", "3000" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Fehler beim Senden...."), run.err);
    QVERIFY(run.elapsedMs < 3000);
}

void TestVantrelCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("nothing") << QStringList();
    QTest::newRow("unknown command") << QStringList { "ping", "127.0.0.1" };
    QTest::newRow("no destination") << QStringList { "send" };
    QTest::newRow("no command number") << QStringList { "send", "127.0.0.1", "zz" };
    QTest::newRow("command not whole") << QStringList { "send", "127.0.0.1", "1x" };
    QTest::newRow("unknown escape") << QStringList { "send", "127.0.0.1", "5", "a\\qb" };
    QTest::newRow("cut escape") << QStringList { "send", "127.0.0.1", "5", "a\\x4" };
    QTest::newRow("character beyond one byte") << QStringList { "send", "127.0.0.1", "5", "\u20ac" };
    QTest::newRow("too many arguments") << QStringList { "send", "127.0.0.1", "5", "a", "b" };
    QTest::newRow("port zero") << QStringList { "send", "127.0.0.1:0" };
    QTest::newRow("port twice") << QStringList { "send", "127.0.0.1:5", "--port", "6" };
    QTest::newRow("negative time-out") << QStringList { "send", "127.0.0.1", "--timeout", "-1" };
    QTest::newRow("count zero") << QStringList { "send", "127.0.0.1", "--count", "0" };
    QTest::newRow("count beyond bound") << QStringList { "send", "127.0.0.1", "--count", "1000001" };
    QTest::newRow("interval alone") << QStringList { "send", "127.0.0.1", "--interval", "5" };
    QTest::newRow("count with standard input") << QStringList { "send", "127.0.0.1", "-", "--count", "2" };
    QTest::newRow("text with standard input") << QStringList { "send", "127.0.0.1", "-", "x" };
    QTest::newRow("echo on send") << QStringList { "send", "127.0.0.1", "--echo" };
    QTest::newRow("listen with an argument") << QStringList { "listen", "127.0.0.1" };
    QTest::newRow("listen with a time-out") << QStringList { "listen", "--timeout", "5" };
    QTest::newRow("listen port beyond range") << QStringList { "listen", "--port", "65536" };
    QTest::newRow("unknown option") << QStringList { "send", "127.0.0.1", "--fast" };
}

void TestVantrelCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.out.isEmpty(), run.out);
    QVERIFY2(run.err.startsWith("vantrel-cli: ") && run.err.contains("--help"), run.err);
}

void TestVantrelCli::helpAndVersion()
{
    const CliRun help = runCli({ "--help" });
    QCOMPARE(help.exitCode, 0);
    for (const char *part : { "send ADDRESS[:PORT] [COMMAND [TEXT]]", "discover [COMMAND [TEXT]]", "listen", "Exit codes:", "--interface <NAME>",
                              "--timeout", "--json", "--count", "--echo" })
        QVERIFY2(help.out.contains(part), part);
    const CliRun version = runCli({ "--version" });
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("vantrel-cli " VANTREL_VERSION "\n"));
}

// Three exchanges with a test socket as the board: a reply with every kind
// of byte (after a decoy from another port), a reply that is no frame, and
// none at all. Every line has the same keys; no byte is lost either way.
void TestVantrelCli::jsonKeepsEveryByte()
{
    QUdpSocket board;
    QUdpSocket decoy;
    QVERIFY(board.bind(Loopback, 0));
    QVERIFY(decoy.bind(Loopback, 0));
    const QByteArray text = QByteArray::fromHex("00015c7b7d7f80ff") + "ON";
    const QByteArray replyText = QByteArray::fromHex("00ff5c0a") + "x";

    QProcess cli;
    cli.start(QStringLiteral(VANTREL_CLI_PROGRAM),
              { "send", destination(board.localPort()), "--json", "--count", "3", "--timeout", "400",
                "--", "-245", QString::fromLatin1(ByteText::escaped(text)) });
    QList<QNetworkDatagram> requests;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(board.hasPendingDatagrams() || board.waitForReadyRead(WaitMs));
        const QNetworkDatagram request = board.receiveDatagram();
        requests << request;
        if (i == 0) {
            decoy.writeDatagram(QByteArray::fromHex("7b0b7d") + "OFF", Loopback, request.senderPort());
            board.writeDatagram(QByteArray::fromHex("7b6b7d") + replyText, Loopback, request.senderPort());
        } else if (i == 1) {
            board.writeDatagram(QByteArray::fromHex("7b6b"), Loopback, request.senderPort());
        }
    }
    QVERIFY(cli.waitForFinished(WaitMs));
    QCOMPARE(cli.exitCode(), 4);
    for (const QNetworkDatagram &request : requests)
        QCOMPARE(request.data().toHex(), (QByteArray::fromHex("7b0b7d") + text).toHex());

    QList<QByteArray> lines = cli.readAllStandardOutput().split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), 3);
    QList<QJsonObject> objects;
    for (const QByteArray &line : lines) {
        objects << parsedLine(line);
        QStringList keys = objects.last().keys();
        QCOMPARE(keys, SendKeys);
    }
    const QJsonObject &reply = objects.at(0);
    QCOMPARE(reply.value("outcome").toString(), QStringLiteral("reply"));
    QCOMPARE(reply.value("command").toInt(), -245);
    QCOMPARE(bytesOf(reply.value("text")).toHex(), text.toHex());
    QCOMPARE(reply.value("peer").toString(), destination(board.localPort()));
    QCOMPARE(reply.value("local_port").toInt(), int(requests.at(0).senderPort()));
    QCOMPARE(reply.value("reply_from").toString(), destination(board.localPort()));
    QCOMPARE(reply.value("reply_command").toInt(), 0x6b);
    QCOMPARE(bytesOf(reply.value("reply_text")).toHex(), replyText.toHex());
    QVERIFY(reply.value("rtt_ms").toDouble(-1) >= 0);
    QVERIFY(reply.value("led").isNull());
    QVERIFY(reply.value("error").isNull());

    QCOMPARE(objects.at(1).value("outcome").toString(), QStringLiteral("not-a-frame"));
    QCOMPARE(bytesOf(objects.at(1).value("reply_text")).toHex(), QByteArray("7b6b"));
    QVERIFY(objects.at(1).value("reply_command").isNull());
    QCOMPARE(objects.at(2).value("outcome").toString(), QStringLiteral("no-reply"));
    QVERIFY(objects.at(2).value("rtt_ms").isNull());
    QVERIFY(objects.at(2).value("reply_text").isNull());

    const QByteArray notes = cli.readAllStandardError();
    QVERIFY2(notes.contains("not from the destination port"), notes);
    QVERIFY2(notes.contains("sent 3, answered 1, broken 1, lost 1, failed 0; round-trip p50 "), notes);
}

void TestVantrelCli::commandsFromStandardInput()
{
    BoardProcess board({ "--bind", "127.0.0.1", "--port", "0" });
    const quint16 port = board.waitForPort();
    QVERIFY(port);
    const CliRun run = runCli({ "send", destination(port), "-", "--interval", "20" },
                              "11 ON\n\n# a comment\n5  two  blanks\\x00\r\nnot a number\n11 OFF");
    QCOMPARE(run.exitCode, 2);
    const QByteArray peer = "127.0.0.1:" + QByteArray::number(port) + '\t';
    const QList<QByteArray> expected {
        "sent " + peer + "< 11> - ON",  "received " + peer + "< 11> - ON",  "LED ON",
        "sent " + peer + "<  5> -  two  blanks\\x00", "received " + peer + "<255> - ACK",
        "sent " + peer + "< 11> - OFF", "received " + peer + "< 11> - OFF", "LED OFF",
    };
    QCOMPARE(run.lines(), expected);
    QVERIFY2(run.err.contains("line 5: "), run.err);
    QVERIFY2(run.err.contains("sent 3, answered 3, broken 0, lost 0, failed 0; round-trip p50 "),
             run.err);
    QVERIFY(run.elapsedMs >= 40);
}

void TestVantrelCli::countSummarises()
{
    BoardProcess board({ "--bind", "127.0.0.1", "--port", "0" });
    const quint16 port = board.waitForPort();
    QVERIFY(port);
    const CliRun run = runCli({ "send", destination(port), "7", "--count", "5" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines().size(), 10);
    QCOMPARE(run.lines().count("received 127.0.0.1:" + QByteArray::number(port) + "\t<255> - ACK"), 5);
    QRegularExpression summary(QStringLiteral(
            "^vantrel-cli: sent 5, answered 5, broken 0, lost 0, failed 0; "
            "round-trip p50 ([0-9.]+) ms, p99 ([0-9.]+) ms\n$"));
    const QRegularExpressionMatch match = summary.match(QString::fromLatin1(run.err));
    QVERIFY2(match.hasMatch(), run.err);
    QVERIFY(match.captured(1).toDouble() <= match.captured(2).toDouble());
}

// The simulator's toggle requests answered as the window answers them.
void TestVantrelCli::listenAnswersTheBoard()
{
    BoardProcess listener({ "listen", "--port", "0" }, QStringLiteral(VANTREL_CLI_PROGRAM));
    const quint16 port = listener.waitForPort();
    QVERIFY(port);
    BoardProcess board({ "--bind", "127.0.0.1", "--port", "0", "--send-toggle", "127.0.0.1",
                         "--tool-port", QString::number(port), "--count", "3", "--toggle-every",
                         "50", "--exit-when-done" });
    QCOMPARE(board.waitForExit(), 0);
    const QByteArray tool = "received 127.0.0.1:" + QByteArray::number(port) + '\t';
    QList<QByteArray> answers;
    for (const QByteArray &line : board.outputLines()) {
        if (line.startsWith(tool))
            answers << line;
    }
    QCOMPARE(answers, (QList<QByteArray> { tool + "< 11> - ON", tool + "< 11> - OFF", tool + "< 11> - ON" }));

    const QByteArray window = "127.0.0.1:" + QByteArray::number(port) + '\t';
    const QList<QByteArray> once { "received " + window + "<  1> - ", "sent " + window + "< 11> - ON",
                                   "LED ON" };
    QVERIFY(listener.waitForLine("LED OFF"));
    QCOMPARE(listener.outputLines().mid(0, 3), once);
    QCOMPARE(listener.outputLines().size(), 9);
}

void TestVantrelCli::listenLogsEveryDatagram()
{
    BoardProcess listener({ "listen", "--port", "0", "--json" }, QStringLiteral(VANTREL_CLI_PROGRAM));
    const quint16 port = listener.waitForPort();
    QVERIFY(port);
    QUdpSocket peer;
    QVERIFY(peer.bind(Loopback, 0));
    const QList<QByteArray> datagrams { QByteArray::fromHex("7b017d"), QByteArray::fromHex("7b01ff00"),
                                        QByteArray::fromHex("7bc87d00") };
    for (int i = 0; i < datagrams.size(); ++i) {
        QCOMPARE(peer.writeDatagram(datagrams.at(i), Loopback, port), datagrams.at(i).size());
        QTRY_COMPARE_WITH_TIMEOUT(listener.outputLines().size(), i + 1, WaitMs);
    }
    // Only the frames are answered.
    QVERIFY(peer.waitForReadyRead(WaitMs));
    QCOMPARE(peer.receiveDatagram().data(), QByteArray::fromHex("7b0b7d4f4e"));
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), WaitMs);
    QCOMPARE(peer.receiveDatagram().data(), QByteArray::fromHex("7bc87d"));

    const QList<QByteArray> lines = listener.outputLines();
    const QJsonObject broken = parsedLine(lines.at(1));
    QCOMPARE(broken.keys(), parsedLine(lines.at(0)).keys());
    QCOMPARE(broken.value("frame").toBool(true), false);
    QCOMPARE(bytesOf(broken.value("text")).toHex(), QByteArray("7b01ff00"));
    QCOMPARE(broken.value("led").toString(), QStringLiteral("ON"));
    const QJsonObject quiet = parsedLine(lines.at(2));
    QCOMPARE(quiet.value("command").toInt(), 200);
    QCOMPARE(bytesOf(quiet.value("text")), QByteArray(1, '\0'));
    QCOMPARE(quiet.value("reply_command").toInt(), 200);
    QCOMPARE(quiet.value("sent").toBool(), true);
    QCOMPARE(quiet.value("peer").toString(), destination(peer.localPort()));
    QVERIFY(listener.waitForNote("Broken UDP-Message received from: 127.0.0.1:"
                                 + QByteArray::number(peer.localPort())));

    // Longer than the window takes: dropped whole, said on standard error,
    // and the next one is answered.
    const QByteArray tooLong = QByteArray::fromHex("7b057d") + QByteArray(8190, 'x');
    QCOMPARE(peer.writeDatagram(tooLong, Loopback, port), tooLong.size());
    QCOMPARE(peer.writeDatagram(QByteArray::fromHex("7b057d"), Loopback, port), 3);
    QVERIFY(listener.waitForNote("a datagram longer than 8192 bytes from 127.0.0.1:"
                                 + QByteArray::number(peer.localPort()) + " was dropped"));
    QVERIFY(peer.waitForReadyRead(WaitMs));
    QCOMPARE(peer.receiveDatagram().data(), QByteArray::fromHex("7bff7d41434b"));
    QTRY_COMPARE_WITH_TIMEOUT(listener.outputLines().size(), 4, WaitMs);
    QCOMPARE(bytesOf(parsedLine(listener.outputLines().at(3)).value("text")), QByteArray());
}

void TestVantrelCli::listenPortTaken()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const CliRun run = runCli({ "listen", "--port", QString::number(holder.localPort()) });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Could not bind socket. Address and port are already in use."), run.err);
    QVERIFY(run.out.isEmpty());
}

void TestVantrelCli::listenStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestVantrelCli::listenStopsOnSignal()
{
    QFETCH(int, signalNumber);
    BoardProcess listener({ "listen", "--port", "0" }, QStringLiteral(VANTREL_CLI_PROGRAM));
    const quint16 port = listener.waitForPort();
    QVERIFY(port);
    QCOMPARE(::kill(pid_t(listener.processId()), signalNumber), 0);
    QCOMPARE(listener.waitForExit(), 0);
    QUdpSocket again;
    QVERIFY(again.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
}

QTEST_GUILESS_MAIN(TestVantrelCli)
#include "tst_vantrelcli.moc"
