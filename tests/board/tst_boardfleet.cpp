// vantrel-board --boards N: many boards in one process, each with its own
// address or port and LED, their presses in turn, and the descriptors they need.
#include "boardprocess.h"
#include "peer.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

namespace {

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

class TestBoardFleet : public QObject
{
    Q_OBJECT

private slots:
    void fleetBoardsKeepTheirOwnLed_data();
    void fleetBoardsKeepTheirOwnLed();
    void fleetPressesEveryButtonInTurn();
    void fleetOfAThousandAnswers();
    void fleetBeyondTheDescriptorLimitFails();
};

void TestBoardFleet::fleetBoardsKeepTheirOwnLed_data()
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
void TestBoardFleet::fleetBoardsKeepTheirOwnLed()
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
void TestBoardFleet::fleetPressesEveryButtonInTurn()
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
void TestBoardFleet::fleetOfAThousandAnswers()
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

void TestBoardFleet::fleetBeyondTheDescriptorLimitFails()
{
    BoardProcess fleet(underLimit(QStringLiteral("ulimit -n 200"),
                                  onLoopback({ QStringLiteral("--boards"), QStringLiteral("500") })),
                       QStringLiteral("/bin/sh"));
    QCOMPARE(fleet.waitForExit(), 1);
    QVERIFY2(fleet.errorOutput().contains("500 boards need 564 open descriptors; this process may have 200"),
             fleet.errorOutput().constData());
    QVERIFY(!fleet.errorOutput().contains("listening on"));
}

QTEST_GUILESS_MAIN(TestBoardFleet)
#include "tst_boardfleet.moc"
