// vantrel-cli as a process: send, its options, its words for faults and its
// JSON lines; listen is in tst_clilisten.cpp.
#include "boardprocess.h"
#include "cliprocess.h"
#include "clitest.h"
#include "vantrelversion.h"

#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

namespace {

// A port that nothing listens on: the system answers with "port unreachable".
quint16 closedPort()
{
    QUdpSocket probe;
    if (!probe.bind(Loopback, 0))
        return 0;
    return probe.localPort();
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
    void failuresAreWorded_data();
    void failuresAreWorded();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();
    void jsonKeepsEveryByte();
    void commandsFromStandardInput();
    void countSummarises();
    void sendStopsOnSignal_data();
    void sendStopsOnSignal();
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
    QCOMPARE(run.err, "vantrel-cli: Fehler beim Senden.... Nothing listens on port " + QByteArray::number(port)
                              + " of 127.0.0.1: the destination refused the command.\n");
    QVERIFY(run.elapsedMs < 3000);
}

// The window's words for the same faults, after the window's first line.
void TestVantrelCli::failuresAreWorded_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reason");

    const QByteArray notAddress = " is neither an address nor a host name: an address is four numbers from 0 "
                                  "to 255 with dots between and nothing else (192.168.1.200), and no host "
                                  "name ends in a number.";
    // Both are 127.0.0.1 to the resolver.
    QTest::newRow("octal short form") << QStringList { "send", "0177.1:4711" } << "\"0177.1\"" + notAddress;
    QTest::newRow("hex short form") << QStringList { "send", "0x7f.1:4711", "--count", "2" }
                                    << "\"0x7f.1\"" + notAddress;
    QTest::newRow("too long for a datagram")
            << QStringList { "send", "127.0.0.1:4711", "5", QString(70000, 'x') }
            << QByteArray("The command is 70003 bytes long; one datagram holds at most 65507.");
}

void TestVantrelCli::failuresAreWorded()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reason);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.isEmpty(), run.out);
    QList<QByteArray> notes = run.err.split('\n');
    QCOMPARE(notes.takeLast(), QByteArray());
    if (arguments.contains("--count"))
        QVERIFY2(notes.takeLast().startsWith("vantrel-cli: sent 0, answered 0, broken 0, lost 0, failed 2"),
                 run.err);
    QVERIFY(!notes.isEmpty());
    for (const QByteArray &note : notes)
        QCOMPARE(note, "vantrel-cli: Fehler beim Senden.... " + reason);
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

// A stop ends a run of many commands within moments, wherever it waits: for
// the next send, a reply or a line of standard input. The summary closes it,
// and the exit code is the shell's for the signal.
void TestVantrelCli::sendStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("summary");

    QTest::newRow("SIGINT between sends")
            << int(SIGINT) << QStringList { "7", "--count", "1000000", "--interval", "30000" } << false << 130
            << "sent 1, answered 1, broken 0, lost 0, failed 0; round-trip p50 ";
    QTest::newRow("SIGTERM awaiting a reply")
            << int(SIGTERM) << QStringList { "7", "--count", "3", "--timeout", "60000", "--json" } << true << 143
            << "sent 1, answered 0, broken 0, lost 0, failed 0; no round-trip";
    QTest::newRow("SIGINT awaiting standard input")
            << int(SIGINT) << QStringList { "-" } << false << 130
            << "sent 1, answered 1, broken 0, lost 0, failed 0; round-trip p50 ";
}

void TestVantrelCli::sendStopsOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, arguments);
    QFETCH(bool, silent);
    QFETCH(int, exitCode);
    QFETCH(QString, summary);

    QStringList boardArguments { "--bind", "127.0.0.1", "--port", "0" };
    if (silent)
        boardArguments << "--silent";
    BoardProcess board(boardArguments);
    const quint16 port = board.waitForPort();
    QVERIFY(port);
    QProcess cli;
    cli.start(QStringLiteral(VANTREL_CLI_PROGRAM), QStringList { "send", destination(port) } + arguments);
    QVERIFY(cli.waitForStarted(WaitMs));
    // Standard input stays open: the run waits for its next line.
    if (arguments.contains("-"))
        cli.write("7 x\n");
    QTRY_COMPARE_WITH_TIMEOUT(board.outputLines().size(), silent ? 1 : 2, WaitMs);
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(cli.processId()), signalNumber), 0);
    QVERIFY(cli.waitForFinished(WaitMs));
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), exitCode);

    QList<QByteArray> notes = cli.readAllStandardError().split('\n');
    QCOMPARE(notes.takeLast(), QByteArray());
    QVERIFY2(notes.size() >= 2, notes.join('\n'));
    QVERIFY2(notes.takeLast().startsWith("vantrel-cli: " + summary.toLatin1()), notes.join('\n'));
    QCOMPARE(notes.takeLast(), signalNumber == SIGTERM ? QByteArray("vantrel-cli: stopped by SIGTERM")
                                                       : QByteArray("vantrel-cli: stopped by SIGINT"));
    if (arguments.contains("--json")) {
        const QJsonObject stopped = parsedLine(cli.readAllStandardOutput().trimmed());
        QCOMPARE(stopped.keys(), SendKeys);
        QCOMPARE(stopped.value("outcome").toString(), QStringLiteral("stopped"));
        QVERIFY(stopped.value("rtt_ms").isNull());
    }
}

QTEST_GUILESS_MAIN(TestVantrelCli)
#include "tst_vantrelcli.moc"
