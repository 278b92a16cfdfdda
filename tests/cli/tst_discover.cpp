#include "boardprocess.h"
#include "cliprocess.h"
#include "clitest.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QtTest>

// vantrel-cli discover against the simulator's fleets and test sockets. A
// broadcast to 255.255.255.255 needs a network with a broadcast link, which
// only a namespace of the test's own can give (tests/e2e/run-discover.sh);
// here the boards sit on loopback addresses of their own, and discover's
// --to sends to loopback's broadcast address, 127.255.255.255, which Linux
// hands to every socket bound there. The suite runs through
// tests/support/no-resolver.sh, so a refused row the program ever took, or
// a name, reaches nothing beyond that namespace's loopback.
namespace {

const QString LoopbackBroadcast = QStringLiteral("127.255.255.255");
const QStringList BoardKeys { "address", "led", "port", "reply_command", "reply_text", "rtt_ms" };

// A fleet of count boards on 127.0.1.1, 127.0.1.2, ..., all on one port.
QStringList onePortFleet(int count, const QStringList &more = {})
{
    return QStringList { "--boards", QString::number(count), "--one-port", "--bind", "127.0.1.1", "--port", "0" }
            + more;
}

quint16 broadcastPort(BoardProcess &fleet)
{
    static const QRegularExpression hears(QStringLiteral("every board hears 127\\.255\\.255\\.255:([0-9]+)"));
    if (!fleet.waitForNote("every board hears "))
        return 0;
    return quint16(hears.match(QString::fromLatin1(fleet.errorOutput())).captured(1).toUInt());
}

} // namespace

class TestDiscover : public QObject
{
    Q_OBJECT

private slots:
    void findsEveryBoardOnce_data();
    void findsEveryBoardOnce();
    void repeatsCountedAndNoFrameSaid();
    void toIsReadAsDecimal();
    void interfaceErrors_data();
    void interfaceErrors();
    void usageErrors_data();
    void usageErrors();
};

void TestDiscover::findsEveryBoardOnce_data()
{
    QTest::addColumn<QStringList>("fleetArguments");
    QTest::addColumn<QStringList>("verb");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("boards");

    QTest::newRow("five boards") << onePortFleet(5) << QStringList { "discover" } << false << 0 << 5;
    QTest::newRow("five boards as JSON") << onePortFleet(5) << QStringList { "discover" } << true << 0 << 5;
    QTest::newRow("as send --broadcast --all") << onePortFleet(3) << QStringList { "send", "--broadcast", "--all" }
                                               << false << 0 << 3;
    QTest::newRow("hung boards: none answers") << onePortFleet(3, { "--silent" }) << QStringList { "discover" }
                                               << false << 3 << 0;
}

void TestDiscover::findsEveryBoardOnce()
{
    QFETCH(QStringList, fleetArguments);
    QFETCH(QStringList, verb);
    QFETCH(bool, json);
    QFETCH(int, exitCode);
    QFETCH(int, boards);

    BoardProcess fleet(fleetArguments);
    const quint16 port = broadcastPort(fleet);
    QVERIFY(port);
    QStringList arguments = verb + QStringList { "--to", LoopbackBroadcast, "--port", QString::number(port),
                                                 "--timeout", "400", "11", "ON" };
    if (json)
        arguments << "--json";
    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.elapsedMs >= 400);

    QSet<QByteArray> found;
    for (const QByteArray &line : run.lines()) {
        QByteArray address;
        QByteArray reply;
        if (json) {
            const QJsonObject object = parsedLine(line);
            QCOMPARE(object.keys(), BoardKeys);
            QCOMPARE(object.value("port").toInt(), int(port));
            QCOMPARE(object.value("reply_command").toInt(), 11);
            QCOMPARE(object.value("led").toString(), QStringLiteral("ON"));
            QVERIFY(object.value("rtt_ms").toDouble(-1) >= 0);
            address = object.value("address").toString().toLatin1();
            reply = bytesOf(object.value("reply_text"));
        } else {
            static const QRegularExpression board(
                    QStringLiteral("^board ([0-9.]+):([0-9]+)\t< 11> - (ON)\t[0-9]+\\.[0-9]{3} ms$"));
            const QRegularExpressionMatch match = board.match(QString::fromLatin1(line));
            QVERIFY2(match.hasMatch(), line.constData());
            QCOMPARE(match.captured(2).toUInt(), uint(port));
            address = match.captured(1).toLatin1();
            reply = match.captured(3).toLatin1();
        }
        QCOMPARE(reply, QByteArray("ON"));
        found.insert(address);
    }
    QCOMPARE(run.lines().size(), boards);
    QSet<QByteArray> expected;
    for (int i = 1; i <= boards; ++i)
        expected.insert("127.0.1." + QByteArray::number(i));
    QCOMPARE(found, expected);
    const QByteArray summary = boards ? QByteArray::number(boards) + " boards answered within 400 ms"
                                      : QByteArray("no board answered within 400 ms");
    QVERIFY2(run.err.contains("vantrel-cli: " + summary + '\n'), run.err.constData());
    // Each board was asked once, whatever it answered.
    const auto asked = [&fleet] {
        int count = 0;
        for (const QByteArray &line : fleet.outputLines())
            count += line.contains(" received 127.0.0.1:") ? 1 : 0;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(asked(), fleetArguments.at(1).toInt(), WaitMs);
}

// --to 127.0.1.010 is board 10, as everywhere else a host is read: the
// resolver's octal reading would send to 127.0.1.8.
void TestDiscover::toIsReadAsDecimal()
{
    BoardProcess fleet(onePortFleet(10));
    const quint16 port = broadcastPort(fleet);
    QVERIFY(port);
    const CliRun run = runCli({ "discover", "--to", "127.0.1.010", "--port", QString::number(port), "--timeout", "300" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines().size(), 1);
    QVERIFY2(run.lines().first().startsWith("board 127.0.1.10:" + QByteArray::number(port) + '\t'),
             run.lines().first().constData());
}

// Test sockets as the boards: the frame reaches one, the replies come from
// three, one of them twice, and one datagram is no frame.
void TestDiscover::repeatsCountedAndNoFrameSaid()
{
    QUdpSocket rack;
    QVERIFY2(rack.bind(QHostAddress(LoopbackBroadcast), 0), qPrintable(rack.errorString()));
    QList<QUdpSocket *> boards;
    for (const char *address : { "127.0.2.1", "127.0.2.2", "127.0.2.3" }) {
        boards << new QUdpSocket(this);
        QVERIFY(boards.last()->bind(QHostAddress(QLatin1String(address)), rack.localPort()));
    }
    QProcess cli;
    cli.start(QStringLiteral(VANTREL_CLI_PROGRAM),
              { "discover", "--to", LoopbackBroadcast, "--port", QString::number(rack.localPort()), "--timeout", "500" });
    QVERIFY(rack.waitForReadyRead(WaitMs));
    const QNetworkDatagram request = rack.receiveDatagram();
    QCOMPARE(request.data(), QByteArray::fromHex("7bc87d") + "Hi Quirnel");
    const auto reply = [&](int board, const QByteArray &datagram) {
        QCOMPARE(boards.at(board)->writeDatagram(datagram, request.senderAddress(), quint16(request.senderPort())),
                 datagram.size());
    };
    const QByteArray ack = QByteArray::fromHex("7bff7d") + "ACK";
    reply(0, ack);
    reply(1, QByteArray::fromHex("7bc87d"));
    reply(0, ack);
    reply(2, "no frame\x01");
    reply(2, ack);
    QVERIFY(cli.waitForFinished(WaitMs));
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray port = ':' + QByteArray::number(rack.localPort()) + '\t';
    const QList<QByteArray> expected { "board 127.0.2.1" + port + "<255> - ACK", "board 127.0.2.2" + port + "<200> - ",
                                       "board 127.0.2.3" + port + "<255> - ACK" };
    QList<QByteArray> lines = cli.readAllStandardOutput().split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(expected.at(i) + '\t'), lines.at(i).constData());
    const QByteArray notes = cli.readAllStandardError();
    QVERIFY2(notes.contains("the reply from 127.0.2.3:" + QByteArray::number(rack.localPort())
                            + " is no command frame, not a board: no frame\\x01"),
             notes.constData());
    QVERIFY2(notes.contains("3 boards answered within 500 ms; 1 further reply from boards already listed"),
             notes.constData());
}

void TestDiscover::interfaceErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("no such card") << QStringList { "discover", "--interface", "no-such-card" }
                                  << QByteArray("no network interface \"no-such-card\"; there are: ");
    QTest::newRow("loopback has no broadcast") << QStringList { "discover", "--interface", "lo" }
                                               << QByteArray("network interface lo has no IPv4 broadcast address");
    QTest::newRow("send through no such card")
            << QStringList { "send", "--broadcast", "--interface", "no-such-card" }
            << QByteArray("no network interface \"no-such-card\"; there are: ");
}

// Refused before anything is sent: the run ends at once.
void TestDiscover::interfaceErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());
    if (message.contains("there are: "))
        QVERIFY2(run.err.contains(": lo") || run.err.contains(", lo"), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // Well under discover's default time-out of 1000 ms.
    QVERIFY(run.elapsedMs < 1000);
}

void TestDiscover::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("--to a name") << QStringList { "discover", "--to", "boards.lan" } << QByteArray("--to needs an IPv4 address");
    QTest::newRow("--to and --interface")
            << QStringList { "discover", "--to", LoopbackBroadcast, "--interface", "lo" } << QByteArray("give one");
    QTest::newRow("count") << QStringList { "discover", "--to", LoopbackBroadcast, "--count", "2" }
                           << QByteArray("--count does not apply to discover");
    QTest::newRow("standard input") << QStringList { "discover", "--to", LoopbackBroadcast, "-" }
                                    << QByteArray("not commands from standard input");
    QTest::newRow("too many arguments") << QStringList { "discover", "--to", LoopbackBroadcast, "5", "a", "b" }
                                        << QByteArray("too many arguments");
    QTest::newRow("--all without --broadcast") << QStringList { "send", "127.0.0.1", "--all", "--to", LoopbackBroadcast }
                                               << QByteArray("--all only applies with --broadcast");
    QTest::newRow("discover --broadcast") << QStringList { "discover", "--to", LoopbackBroadcast, "--broadcast" }
                                          << QByteArray("always broadcasts");
    QTest::newRow("--interface on a plain send") << QStringList { "send", "127.0.0.1", "--interface", "lo" }
                                                 << QByteArray("only applies with --broadcast or discover");
    QTest::newRow("--to on send") << QStringList { "send", "127.0.0.1", "--to", "127.0.0.1" }
                                  << QByteArray("--to only applies to discover");
    QTest::newRow("--interface on listen") << QStringList { "listen", "--interface", "lo" }
                                           << QByteArray("--interface does not apply to listen");
}

void TestDiscover::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestDiscover)
#include "tst_discover.moc"
