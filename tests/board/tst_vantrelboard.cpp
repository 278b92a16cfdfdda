// vantrel-board as a process, one board: its answers, its LED, its own
// toggle requests, its exit codes and how it ends; fleets are in tst_boardfleet.cpp.
#include "boardprocess.h"
#include "peer.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

class TestVantrelBoard : public QObject
{
    Q_OBJECT

private slots:
    void answersCommandFrames_data();
    void answersCommandFrames();
    void keepsTheLedState();
    void ignoresDatagramsThatAreNoFrame_data();
    void ignoresDatagramsThatAreNoFrame();
    void silentBoardAnswersNothing();
    void sendsToggleRequestsAndTakesTheAnswers();
    void unansweredToggleRequestFails();
    void exitCodes_data();
    void exitCodes();
    void failsWhenThePortIsTaken();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
};

void TestVantrelBoard::answersCommandFrames_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("receivedText");
    QTest::addColumn<QByteArray>("sentText");

    const QByteArray ack = QByteArray::fromHex("7bff7d") + "ACK";
    QTest::newRow("tool's default command") << QByteArray::fromHex("7bc87d") + "Hi Quirnel" << ack
                                            << QByteArray("<200> - Hi Quirnel")
                                            << QByteArray("<255> - ACK");
    QTest::newRow("LED on") << QByteArray::fromHex("7b0b7d4f4e") << QByteArray::fromHex("7b0b7d4f4e")
                            << QByteArray("< 11> - ON") << QByteArray("< 11> - ON");
    QTest::newRow("LED off") << QByteArray::fromHex("7b0b7d4f4646")
                             << QByteArray::fromHex("7b0b7d4f4646") << QByteArray("< 11> - OFF")
                             << QByteArray("< 11> - OFF");
    QTest::newRow("LED request in lower case is only acknowledged")
            << QByteArray::fromHex("7b0b7d6f6e") << ack << QByteArray("< 11> - on")
            << QByteArray("<255> - ACK");
    QTest::newRow("toggle request is only acknowledged")
            << QByteArray::fromHex("7b017d") << ack << QByteArray("<  1> - ")
            << QByteArray("<255> - ACK");
    QTest::newRow("unprintable bytes are escaped in the line")
            << QByteArray::fromHex("7b7d7d005cff0a") << ack << QByteArray("<125> - \\x00\\x5c\\xff\\x0a")
            << QByteArray("<255> - ACK");
}

void TestVantrelBoard::answersCommandFrames()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, receivedText);
    QFETCH(QByteArray, sentText);

    BoardProcess board(onLoopback());
    const quint16 boardPort = board.waitForPort();
    QVERIFY(boardPort != 0);
    Peer tool;
    QVERIFY(tool.send(request, boardPort));

    const QNetworkDatagram answer = tool.receive();
    QCOMPARE(answer.data(), reply);
    QCOMPARE(answer.senderAddress(), Loopback);
    QCOMPARE(answer.senderPort(), int(boardPort));
    QVERIFY(board.waitForLine(tool.prefix("received") + receivedText));
    QVERIFY(board.waitForLine(tool.prefix("sent") + sentText));
}

void TestVantrelBoard::keepsTheLedState()
{
    BoardProcess board(onLoopback());
    const quint16 boardPort = board.waitForPort();
    QVERIFY(boardPort != 0);
    QVERIFY(board.errorOutput().contains("LED OFF"));
    Peer tool;

    const QByteArray on = QByteArray::fromHex("7b0b7d") + "ON";
    const QByteArray other = QByteArray::fromHex("7bc87d") + "Hi";
    const QByteArray off = QByteArray::fromHex("7b0b7d") + "OFF";
    for (const QByteArray &request : { on, other, off }) {
        QVERIFY(tool.send(request, boardPort));
        QVERIFY(tool.receive().isValid());
    }
    QVERIFY(board.waitForNote("vantrel-board: LED OFF\n", WaitMs));
    const QByteArray notes = board.errorOutput();
    const auto turnedOn = notes.indexOf("vantrel-board: LED ON\n");
    QVERIFY2(turnedOn > 0, notes.constData());
    QVERIFY2(notes.lastIndexOf("vantrel-board: LED OFF\n") > turnedOn, notes.constData());
    QCOMPARE(notes.count("LED ON"), 1);
}

void TestVantrelBoard::ignoresDatagramsThatAreNoFrame_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("printedText");

    QTest::newRow("text") << QByteArray("hello") << QByteArray("(not a frame) hello");
    QTest::newRow("empty") << QByteArray() << QByteArray("(not a frame) ");
    QTest::newRow("open brace only") << QByteArray("{") << QByteArray("(not a frame) {");
    QTest::newRow("third byte not a brace") << QByteArray::fromHex("7b61627d")
                                            << QByteArray("(not a frame) {ab}");
}

void TestVantrelBoard::ignoresDatagramsThatAreNoFrame()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, printedText);

    BoardProcess board(onLoopback());
    const quint16 boardPort = board.waitForPort();
    QVERIFY(boardPort != 0);
    Peer tool;
    const QByteArray frame = QByteArray::fromHex("7b057d") + "after";
    QVERIFY(tool.send(datagram, boardPort));
    QVERIFY(tool.send(frame, boardPort));

    // Loopback keeps the order: an answer to the first would come first.
    QCOMPARE(tool.receive().data(), QByteArray::fromHex("7bff7d") + "ACK");
    QVERIFY(board.waitForLine(tool.prefix("received") + printedText));
    QVERIFY(board.waitForLine(tool.prefix("received") + "<  5> - after"));
}

// A hung board for the tool's time-out: it prints what arrives and says nothing.
void TestVantrelBoard::silentBoardAnswersNothing()
{
    BoardProcess board(onLoopback({ QStringLiteral("--silent") }));
    const quint16 boardPort = board.waitForPort();
    QVERIFY(boardPort != 0);
    Peer tool;
    QVERIFY(tool.send(QByteArray::fromHex("7b017d"), boardPort));
    QVERIFY(tool.send(QByteArray::fromHex("7b057d") + "xyz", boardPort));
    QVERIFY(board.waitForLine(tool.prefix("received") + "<  5> - xyz"));
    QVERIFY(!tool.socket.waitForReadyRead(300));
    for (const QByteArray &line : board.outputLines())
        QVERIFY2(!line.startsWith("sent "), line.constData());
}

void TestVantrelBoard::sendsToggleRequestsAndTakesTheAnswers()
{
    Peer tool;
    BoardProcess board(onLoopback({ QStringLiteral("--send-toggle"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--tool-port"), QString::number(tool.port()),
                                    QStringLiteral("--count"), QStringLiteral("2"),
                                    QStringLiteral("--toggle-every"), QStringLiteral("20"),
                                    QStringLiteral("--exit-when-done") }));
    const quint16 boardPort = board.waitForPort();
    QVERIFY(boardPort != 0);

    for (const QByteArray &state : { QByteArray("ON"), QByteArray("OFF") }) {
        const QNetworkDatagram request = tool.receive();
        QCOMPARE(request.data(), QByteArray::fromHex("7b017d"));
        QCOMPARE(request.senderPort(), int(boardPort));
        QVERIFY(tool.send(QByteArray::fromHex("7b0b7d") + state, boardPort));
    }
    QCOMPARE(board.waitForExit(), 0);
    // The answers were taken as answers: nothing came back for them.
    QVERIFY(!tool.socket.hasPendingDatagrams());
    const QList<QByteArray> lines = board.outputLines();
    QCOMPARE(lines.count(tool.prefix("sent") + "<  1> - "), 2);
    QVERIFY(lines.contains(tool.prefix("received") + "< 11> - ON"));
    QVERIFY(lines.contains(tool.prefix("received") + "< 11> - OFF"));
    QCOMPARE(lines.size(), 4);
}

void TestVantrelBoard::unansweredToggleRequestFails()
{
    Peer tool;
    BoardProcess board(onLoopback({ QStringLiteral("--send-toggle"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--tool-port"), QString::number(tool.port()),
                                    QStringLiteral("--reply-timeout"), QStringLiteral("100"),
                                    QStringLiteral("--exit-when-done") }));
    QCOMPARE(tool.receive().data(), QByteArray::fromHex("7b017d"));
    QCOMPARE(board.waitForExit(), 1);
    QVERIFY(board.waitForNote("no answer from 127.0.0.1:"));
}

void TestVantrelBoard::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("help") << QStringList { QStringLiteral("--help") } << 0
                          << QByteArray("--send-toggle <HOST>");
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--loud") } << 2
                                    << QByteArray("Unknown option 'loud'");
    QTest::newRow("port too large") << QStringList { QStringLiteral("--port"), QStringLiteral("65536") }
                                    << 2 << QByteArray("--port needs a whole number from 0 to 65535");
    QTest::newRow("port not a number") << QStringList { QStringLiteral("--port"), QStringLiteral("$10") }
                                       << 2 << QByteArray("--port needs a whole number");
    QTest::newRow("bind to a name") << QStringList { QStringLiteral("--bind"), QStringLiteral("localhost") }
                                    << 2 << QByteArray("--bind needs an IPv4 address");
    // Addresses are read as the window reads them: four decimal parts, nothing else.
    QTest::newRow("bind to a short form") << QStringList { QStringLiteral("--bind"), QStringLiteral("127.1") }
                                          << 2 << QByteArray("--bind needs an IPv4 address");
    QTest::newRow("bind with a blank") << QStringList { QStringLiteral("--bind"), QStringLiteral(" 127.0.0.1") }
                                       << 2 << QByteArray("--bind needs an IPv4 address");
    QTest::newRow("count without a host") << QStringList { QStringLiteral("--count"), QStringLiteral("3") }
                                          << 2 << QByteArray("--count only applies with --send-toggle");
    QTest::newRow("no requests") << QStringList { QStringLiteral("--send-toggle"), QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("--count"), QStringLiteral("0") }
                                 << 2 << QByteArray("--count needs a whole number from 1");
    QTest::newRow("stray argument") << QStringList { QStringLiteral("33334") } << 2
                                    << QByteArray("unexpected argument \"33334\"");
    QTest::newRow("stops after datagrams") << onLoopback({ QStringLiteral("--exit-after"),
                                                           QStringLiteral("2") })
                                           << 0 << QByteArray();
}

void TestVantrelBoard::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    BoardProcess board(arguments);
    if (arguments.contains(QStringLiteral("--exit-after"))) {
        const quint16 boardPort = board.waitForPort();
        QVERIFY(boardPort != 0);
        Peer tool;
        QVERIFY(tool.send("not a frame", boardPort));
        QVERIFY(tool.send(QByteArray::fromHex("7b017d"), boardPort));
    }
    QCOMPARE(board.waitForExit(), exitCode);
    const QByteArray printed = exitCode == 0 ? board.outputLines().join('\n') : board.errorOutput();
    QVERIFY2(printed.contains(message), printed.constData());
}

void TestVantrelBoard::failsWhenThePortIsTaken()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(Loopback, 0, QAbstractSocket::DontShareAddress));
    BoardProcess board({ QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QString::number(holder.localPort()) });
    QCOMPARE(board.waitForExit(), 1);
    QVERIFY(board.errorOutput().contains(
            "cannot listen on 127.0.0.1:" + QByteArray::number(holder.localPort())));
}

void TestVantrelBoard::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestVantrelBoard::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);

    BoardProcess board(onLoopback());
    const quint16 boardPort = board.waitForPort();
    QVERIFY(boardPort != 0);
    QCOMPARE(::kill(pid_t(board.processId()), signalNumber), 0);
    QCOMPARE(board.waitForExit(), 0);
    QVERIFY(board.errorOutput().contains("stopped by signal " + QByteArray::number(signalNumber)));
    // The port is free again.
    QUdpSocket after;
    QVERIFY(after.bind(Loopback, boardPort, QAbstractSocket::DontShareAddress));
}

QTEST_GUILESS_MAIN(TestVantrelBoard)
#include "tst_vantrelboard.moc"
