// vantrel-cli listen: answering the simulator and test sockets as the window
// answers, its log of every datagram, and how it ends.
#include "boardprocess.h"
#include "cliprocess.h"
#include "clitest.h"

#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

class TestCliListen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listenAnswersTheBoard();
    void listenLogsEveryDatagram();
    void listenPortTaken();
    void listenStopsOnSignal_data();
    void listenStopsOnSignal();
};

// Every run below in the plain C locale that cron and systemd give a program,
// where standard error must still carry nothing but the program's own words.
void TestCliListen::initTestCase()
{
    qputenv("LC_ALL", "C");
}

// The simulator's toggle requests answered as the window answers them.
void TestCliListen::listenAnswersTheBoard()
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

void TestCliListen::listenLogsEveryDatagram()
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

void TestCliListen::listenPortTaken()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const CliRun run = runCli({ "listen", "--port", QString::number(holder.localPort()) });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "vantrel-cli: Could not bind socket. Address and port are already in use.\n"
                      "vantrel-cli: UDP port " + QByteArray::number(holder.localPort())
                      + " is in use by another program: tst_clilisten (process "
                      + QByteArray::number(QCoreApplication::applicationPid()) + ").\n");
    QVERIFY(run.out.isEmpty());
}

void TestCliListen::listenStopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestCliListen::listenStopsOnSignal()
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

QTEST_GUILESS_MAIN(TestCliListen)
#include "tst_clilisten.moc"
