#include "boardprocess.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

namespace {

const QHostAddress Loopback(QHostAddress::LocalHost);
constexpr int WaitMs = 5000;

QStringList onLoopback(QStringList arguments = {})
{
    return QStringList { QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QStringLiteral("0") }
            + arguments;
}

// A socket on 127.0.0.1 playing the tool's side.
struct Peer
{
    QUdpSocket socket;

    Peer() { QVERIFY(socket.bind(Loopback, 0, QAbstractSocket::DontShareAddress)); }
    quint16 port() const { return socket.localPort(); }
    QByteArray prefix(const char *direction) const
    {
        return QByteArray(direction) + " 127.0.0.1:" + QByteArray::number(port()) + '\t';
    }
    bool send(const QByteArray &datagram, quint16 port)
    {
        return socket.writeDatagram(datagram, Loopback, port) == datagram.size();
    }
    QNetworkDatagram receive()
    {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(WaitMs))
            return {};
        return socket.receiveDatagram();
    }
};

// The boards of a fleet, as their "listening on ADDRESS:PORT, LED OFF" notes
// name them, once all count of them have said so; empty if they never did.
QList<QPair<QHostAddress, quint16>> fleetBoards(BoardProcess &fleet, int count, int timeoutMs = WaitMs)
{
    static const QRegularExpression listening(
            QStringLiteral("^vantrel-board: listening on ([0-9.]+):([0-9]+), LED OFF$"),
            QRegularExpression::MultilineOption);
    QList<QPair<QHostAddress, quint16>> boards;
    if (!fleet.waitForNote("listening on ", timeoutMs, count))
        return boards;
    auto matches = listening.globalMatch(QString::fromLocal8Bit(fleet.errorOutput()));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        boards.append({ QHostAddress(match.captured(1)), quint16(match.captured(2).toUInt()) });
    }
    return boards.size() == count ? boards : QList<QPair<QHostAddress, quint16>>();
}

const QByteArray LedOn = QByteArray::fromHex("7b0b7d") + "ON";

// The simulator under a shell that first sets the descriptor limits
// ("ulimit -Sn 256", say), so the fleet meets the limit a default login has.
QStringList underLimit(const QString &ulimit, const QStringList &arguments)
{
    return QStringList { QStringLiteral("-c"), ulimit + QStringLiteral(" && exec \"$0\" \"$@\""),
                         QStringLiteral(VANTREL_BOARD_PROGRAM) }
            + arguments;
}

} // namespace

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
    void fleetBoardsKeepTheirOwnLed_data();
    void fleetBoardsKeepTheirOwnLed();
    void fleetPressesEveryButtonInTurn();
    void fleetOfAThousandAnswers();
    void fleetBeyondTheDescriptorLimitFails();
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

void TestVantrelBoard::fleetBoardsKeepTheirOwnLed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("onePort");

    QTest::newRow("consecutive ports") << onLoopback({ QStringLiteral("--boards"), QStringLiteral("3") }) << false;
    QTest::newRow("one port, consecutive addresses")
            << QStringList { QStringLiteral("--boards"), QStringLiteral("3"), QStringLiteral("--one-port"),
                             QStringLiteral("--bind"), QStringLiteral("127.0.1.1"), QStringLiteral("--port"),
                             QStringLiteral("0") }
            << true;
}

// Boards 1 and 3 are switched on, board 1 twice: only their LEDs change,
// each once, and every board answers from its own address and port.
void TestVantrelBoard::fleetBoardsKeepTheirOwnLed()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, onePort);

    BoardProcess fleet(arguments);
    const auto boards = fleetBoards(fleet, 3);
    QCOMPARE(boards.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QHostAddress expected(onePort ? QStringLiteral("127.0.1.%1").arg(i + 1) : QStringLiteral("127.0.0.1"));
        QCOMPARE(boards.at(i).first, expected);
        QVERIFY(boards.at(i).second != 0);
    }
    QCOMPARE(boards.at(0).second == boards.at(2).second, onePort);

    Peer tool;
    for (int board : { 0, 2, 0, 1 }) {
        const QByteArray request = board == 1 ? QByteArray::fromHex("7b057d") + "x" : LedOn;
        QVERIFY(tool.socket.writeDatagram(request, boards.at(board).first, boards.at(board).second) == request.size());
        const QNetworkDatagram answer = tool.receive();
        QCOMPARE(answer.senderAddress(), boards.at(board).first);
        QCOMPARE(answer.senderPort(), int(boards.at(board).second));
        QCOMPARE(answer.data(), board == 1 ? QByteArray::fromHex("7bff7d") + "ACK" : LedOn);
    }
    const auto name = [&](int board) {
        return boards.at(board).first.toString().toLatin1() + ':' + QByteArray::number(boards.at(board).second);
    };
    QVERIFY(fleet.waitForLine(name(1) + ' ' + tool.prefix("received") + "<  5> - x"));
    QVERIFY(fleet.waitForNote("vantrel-board: " + name(2) + ": LED ON\n"));
    const QByteArray notes = fleet.errorOutput();
    QCOMPARE(notes.count("vantrel-board: " + name(0) + ": LED ON\n"), 1);
    QCOMPARE(notes.count(name(1) + ": LED"), 0);
    QCOMPARE(fleet.outputLines().count(name(0) + ' ' + tool.prefix("sent") + "< 11> - ON"), 2);
}

// Four boards, three presses each, 150 ms apart: the boards take turns, and
// each board's presses keep their period.
void TestVantrelBoard::fleetPressesEveryButtonInTurn()
{
    constexpr int Boards = 4;
    constexpr int Presses = 3;
    constexpr int PeriodMs = 150;
    Peer tool;
    BoardProcess fleet(onLoopback({ QStringLiteral("--boards"), QString::number(Boards),
                                    QStringLiteral("--send-toggle"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--tool-port"), QString::number(tool.port()),
                                    QStringLiteral("--count"), QString::number(Presses),
                                    QStringLiteral("--toggle-every"), QString::number(PeriodMs),
                                    QStringLiteral("--exit-when-done") }));
    QHash<quint16, QList<qint64>> pressTimes;
    QList<quint16> order;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Boards * Presses; ++i) {
        const QNetworkDatagram request = tool.receive();
        QCOMPARE(request.data(), QByteArray::fromHex("7b017d"));
        const auto port = quint16(request.senderPort());
        pressTimes[port].append(clock.elapsed());
        order.append(port);
        QVERIFY(tool.send(LedOn, port));
    }
    QCOMPARE(fleet.waitForExit(), 0);
    QCOMPARE(pressTimes.size(), Boards);
    QCOMPARE(QSet<quint16>(order.cbegin(), order.cbegin() + Boards).size(), Boards);
    for (auto board = pressTimes.cbegin(); board != pressTimes.cend(); ++board) {
        QCOMPARE(board.value().size(), Presses);
        for (int press = 1; press < Presses; ++press) {
            const qint64 gapMs = board.value().at(press) - board.value().at(press - 1);
            QVERIFY2(gapMs >= PeriodMs * 3 / 4, qPrintable(QString::number(gapMs)));
        }
    }
    QCOMPARE(fleet.errorOutput().count("listening on 127.0.0.1:"), Boards);
}

// A thousand boards in one process started with a soft limit of 256
// descriptors, each asked once, at most 100 waiting at a time: every one
// answers from its own port. The fleet's output is read as it comes, or its
// full pipe would hold it up.
void TestVantrelBoard::fleetOfAThousandAnswers()
{
    constexpr int Boards = 1000;
    constexpr int InFlight = 100;
    BoardProcess hardLimit({ QStringLiteral("-c"), QStringLiteral("ulimit -Hn >&2") }, QStringLiteral("/bin/sh"));
    QCOMPARE(hardLimit.waitForExit(), 0);
    const QByteArray hard = hardLimit.errorOutput().trimmed();
    if (hard != "unlimited" && hard.toLongLong() < Boards + 100)
        QSKIP(qPrintable(QStringLiteral("the hard descriptor limit (%1) is below %2 boards")
                                 .arg(QString::fromLatin1(hard)).arg(Boards)));
    BoardProcess fleet(underLimit(QStringLiteral("ulimit -Sn 256"),
                                  onLoopback({ QStringLiteral("--boards"), QString::number(Boards) })),
                       QStringLiteral("/bin/sh"));
    const auto boards = fleetBoards(fleet, Boards, 30000);
    QCOMPARE(boards.size(), Boards);
    Peer tool;
    QSet<quint16> answered;
    int sent = 0;
    const QDeadlineTimer deadline(30000);
    while (answered.size() < Boards && !deadline.hasExpired()) {
        while (sent < Boards && sent - answered.size() < InFlight)
            QVERIFY(tool.send(QByteArray::fromHex("7bc87d") + "Hi", boards.at(sent++).second));
        QCoreApplication::processEvents();
        const QNetworkDatagram answer = tool.receive();
        QVERIFY2(answer.isValid(), qPrintable(QStringLiteral("%1 of %2 answered").arg(answered.size()).arg(sent)));
        QCOMPARE(answer.data(), QByteArray::fromHex("7bff7d") + "ACK");
        answered.insert(quint16(answer.senderPort()));
    }
    QCOMPARE(answered.size(), Boards);
    QVERIFY(fleet.waitForLine("127.0.0.1:" + QByteArray::number(boards.last().second) + ' '
                              + tool.prefix("sent") + "<255> - ACK"));
}

void TestVantrelBoard::fleetBeyondTheDescriptorLimitFails()
{
    BoardProcess fleet(underLimit(QStringLiteral("ulimit -n 200"),
                                  onLoopback({ QStringLiteral("--boards"), QStringLiteral("500") })),
                       QStringLiteral("/bin/sh"));
    QCOMPARE(fleet.waitForExit(), 1);
    QVERIFY2(fleet.errorOutput().contains("500 boards need 564 open descriptors; this process may have 200"),
             fleet.errorOutput().constData());
    QVERIFY(!fleet.errorOutput().contains("listening on"));
}

QTEST_GUILESS_MAIN(TestVantrelBoard)
#include "tst_vantrelboard.moc"
