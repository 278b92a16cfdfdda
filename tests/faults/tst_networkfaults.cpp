#include "fakeboard.h"
#include "formcontrols.h"
#include "loopbackpeer.h"
#include "messageboxcatcher.h"
#include "testmain.h"
#include "testnetwork.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using Commands = QList<QStringList>;

// What the window does while the network is broken.
enum class Exchange {
    BoardCommands, // the board and a second peer send it commands
    SendToBoard, // Send UDP to the board
    SendToClosedPort, // Send UDP to a port nothing listens on
    SendWhileBreaking, // Send UDP to a silent board; the fault comes during the wait
};

const QString SendFailed = QStringLiteral("Fehler beim Senden....");
constexpr int TimeOutMs = 3000;
// A wait this short is no wait: the error came at once.
constexpr qint64 AtOnceMs = TimeOutMs / 2;
// How long an answer that a fault holds back is looked for.
constexpr int HeldBackMs = 300;
// Answers resume within this, resending meanwhile: a link coming up again
// may first need to learn the peer's hardware address.
constexpr int ResumeMs = 5000;
constexpr quint16 NothingListens = 9;

QByteArray frame(int cmd, const QByteArray &text = QByteArray())
{
    return QByteArray(1, '{') + char(cmd) + '}' + text;
}

// During a fault the peers send command 200, otherwise command 5: an answer
// to a command that the fault held back and the system delivered late is
// then no answer to a later one.
const QByteArray FaultCommand = frame(200);
const QByteArray FaultAnswer = frame(200);
const QByteArray Command = frame(5, "work");
const QByteArray Ack = frame(255, "ACK");

QString answerLine(quint32 peer, int cmd)
{
    return TestNetwork::dotted(peer) + QStringLiteral(":33333\t<%1> - ").arg(cmd, 3);
}

QStringList ip(const QString &arguments)
{
    return (QStringLiteral("ip ") + arguments).split(QLatin1Char(' '));
}

QStringList nft(const QString &arguments)
{
    return (QStringLiteral("nft ") + arguments).split(QLatin1Char(' '));
}

TestNetwork *network = nullptr;

} // namespace

Q_DECLARE_METATYPE(Exchange)

class tst_NetworkFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void faults_data();
    void faults();

private:
    void pointAtBoard(FormControls &c, quint16 port);
    // Whether peer's next answer is expected, sent again every so often
    // until totalMs; other datagrams are passed over.
    static bool answered(const LoopbackPeer &peer, const QByteArray &command, const QByteArray &expected,
                         int totalMs, int resendMs);
    // Whether expected comes to peer within waitMs, while the window's
    // thread turns; other datagrams are passed over.
    static bool receives(const LoopbackPeer &peer, const QByteArray &expected, int waitMs);

    std::unique_ptr<LoopbackPeer> boardPeer;
    std::unique_ptr<LoopbackPeer> otherPeer;
    std::unique_ptr<FakeBoard> board;
    std::atomic<bool> boardSilent { false };
};

void tst_NetworkFaults::initTestCase()
{
    network->onBoardSide([this] {
        board = std::make_unique<FakeBoard>(
                [this](const QByteArray &) {
                    return boardSilent ? std::vector<FakeBoard::Reply>()
                                       : std::vector<FakeBoard::Reply> { { Ack } };
                },
                TestNetwork::BoardIp);
    });
}

// Fresh peers for each row: no answer of an earlier row reaches this one.
void tst_NetworkFaults::init()
{
    network->onBoardSide([this] {
        boardPeer = std::make_unique<LoopbackPeer>(TestNetwork::BoardIp);
        otherPeer = std::make_unique<LoopbackPeer>(TestNetwork::OtherPeerIp);
    });
    QVERIFY(boardPeer->isOpen());
    QVERIFY(otherPeer->isOpen());
}

void tst_NetworkFaults::cleanup()
{
    boardPeer.reset();
    otherPeer.reset();
}

void tst_NetworkFaults::cleanupTestCase()
{
    board.reset();
}

void tst_NetworkFaults::pointAtBoard(FormControls &c, quint16 port)
{
    c.address->setText(TestNetwork::dotted(TestNetwork::BoardIp));
    c.port->setText(QString::number(port));
    c.timeout->setText(QString::number(TimeOutMs));
}

bool tst_NetworkFaults::answered(const LoopbackPeer &peer, const QByteArray &command,
                                 const QByteArray &expected, int totalMs, int resendMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < totalMs) {
        if (!peer.sendTo(TestNetwork::ToolIp, TForm1::DefaultListenPort, command))
            return false;
        if (receives(peer, expected, int(qMin<qint64>(resendMs, totalMs - clock.elapsed()))))
            return true;
    }
    return false;
}

bool tst_NetworkFaults::receives(const LoopbackPeer &peer, const QByteArray &expected, int waitMs)
{
    return QTest::qWaitFor([&] {
        while (const auto answer = peer.receive(0)) {
            if (*answer == expected)
                return true;
        }
        return false;
    }, waitMs);
}

void tst_NetworkFaults::faults_data()
{
    QTest::addColumn<Commands>("breakNetwork");
    QTest::addColumn<Commands>("heal");
    QTest::addColumn<Exchange>("exchange");
    // Board commands: who is answered during the fault, and the lines the
    // window's answer log gains meanwhile.
    QTest::addColumn<bool>("boardAnswered");
    QTest::addColumn<bool>("otherAnswered");
    QTest::addColumn<QStringList>("answersLogged");
    // Send UDP: the box it ends with, whether the command was logged, and
    // whether the box came at once.
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("sentLogged");
    QTest::addColumn<bool>("atOnce");

    const QString tool = TestNetwork::dotted(TestNetwork::ToolIp) + TestNetwork::Prefix;
    const QString link = TestNetwork::ToolLink;
    const QString subnet = QStringLiteral("192.0.2.0") + TestNetwork::Prefix;
    const QString table = QStringLiteral("inet vantrel_faults");

    QTest::newRow("address removed, added back")
            << Commands { ip("addr del " + tool + " dev " + link) }
            << Commands { ip("addr add " + tool + " dev " + link) } << Exchange::BoardCommands << false
            << false << QStringList() << QString() << false << false;
    QTest::newRow("link down, up")
            << Commands { ip("link set " + link + " down") } << Commands { ip("link set " + link + " up") }
            << Exchange::BoardCommands << false << false << QStringList() << QString() << false << false;
    // The answers to one peer go nowhere: logged as sent, and nothing shown.
    QTest::newRow("answers to one peer dropped by a firewall rule")
            << Commands { nft("add table " + table),
                          nft("add chain " + table + " out { type filter hook output priority 0 ; }"),
                          nft("add rule " + table + " out ip daddr " + TestNetwork::dotted(TestNetwork::OtherPeerIp)
                              + " udp sport 33333 drop") }
            << Commands { nft("delete table " + table) } << Exchange::BoardCommands << true << false
            << QStringList { answerLine(TestNetwork::BoardIp, 200), answerLine(TestNetwork::OtherPeerIp, 200) }
            << QString() << false << false;
    QTest::newRow("send: no route to the network")
            << Commands { ip("route del " + subnet + " dev " + link) }
            << Commands { ip("route add " + subnet + " dev " + link) } << Exchange::SendToBoard << false << false
            << QStringList() << SendFailed << false << true;
    QTest::newRow("send: port refused") << Commands() << Commands() << Exchange::SendToClosedPort << false << false
                                        << QStringList() << SendFailed << true << true;
    QTest::newRow("send: link down during the wait")
            << Commands { ip("link set " + link + " down") } << Commands { ip("link set " + link + " up") }
            << Exchange::SendWhileBreaking << false << false << QStringList()
            << QStringLiteral("No Response after %1ms!").arg(TimeOutMs) << true << false;
}

void tst_NetworkFaults::faults()
{
    QFETCH(Commands, breakNetwork);
    QFETCH(Commands, heal);
    QFETCH(Exchange, exchange);
    QFETCH(bool, boardAnswered);
    QFETCH(bool, otherAnswered);
    QFETCH(QStringList, answersLogged);
    QFETCH(QString, box);
    QFETCH(bool, sentLogged);
    QFETCH(bool, atOnce);

    // The program's own port: this process has a network of its own.
    TForm1 form;
    QVERIFY(form.isListening());
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    const auto runAll = [](const Commands &commands) {
        QString output;
        for (const QStringList &command : commands) {
            if (!TestNetwork::run(command, &output))
                return output;
        }
        return QString();
    };
    bool healed = false;
    // A failing row leaves the network whole for the next one.
    const auto healing = qScopeGuard([&] {
        if (!healed)
            runAll(heal);
    });

    // Working before the fault; one command each, so no second answer
    // follows later.
    QVERIFY(answered(*boardPeer, Command, Ack, ResumeMs, ResumeMs));
    QVERIFY(answered(*otherPeer, Command, Ack, ResumeMs, ResumeMs));

    if (exchange == Exchange::BoardCommands) {
        QCOMPARE(runAll(breakNetwork), QString());
        const QStringList logBefore = logLines(c.answerLog);
        QVERIFY(boardPeer->sendTo(TestNetwork::ToolIp, TForm1::DefaultListenPort, FaultCommand));
        QVERIFY(otherPeer->sendTo(TestNetwork::ToolIp, TForm1::DefaultListenPort, FaultCommand));
        QCOMPARE(receives(*boardPeer, FaultAnswer, boardAnswered ? ResumeMs : HeldBackMs), boardAnswered);
        QCOMPARE(receives(*otherPeer, FaultAnswer, otherAnswered ? ResumeMs : HeldBackMs), otherAnswered);
        QTRY_COMPARE(logLines(c.answerLog).mid(logBefore.size()), answersLogged);
        QCOMPARE(boxes.texts(), QStringList());
    } else {
        const bool breakingLate = exchange == Exchange::SendWhileBreaking;
        pointAtBoard(c, exchange == Exchange::SendToClosedPort ? NothingListens : board->port());
        boardSilent = breakingLate;
        const auto talking = qScopeGuard([this] { boardSilent = false; });
        if (!breakingLate)
            QCOMPARE(runAll(breakNetwork), QString());
        // The fault comes once the board has the command, while the window waits.
        QString lateFault;
        std::atomic<qint64> brokenAtMs { -1 };
        const qsizetype requestsBefore = board->received().size();
        const qsizetype sentBefore = logLines(c.sentLog).size();
        QCOMPARE(c.address->text(), TestNetwork::dotted(TestNetwork::BoardIp));
        QElapsedTimer clock;
        clock.start();
        std::thread breaker;
        if (breakingLate) {
            breaker = std::thread([&] {
                if (!board->waitForRequests(int(requestsBefore) + 1, TimeOutMs))
                    return;
                lateFault = runAll(breakNetwork);
                brokenAtMs = clock.elapsed();
            });
        }
        QTest::mouseClick(c.sendButton, Qt::LeftButton);
        const qint64 elapsed = clock.elapsed();
        if (breaker.joinable())
            breaker.join();

        QCOMPARE(boxes.texts(), QStringList { box });
        QCOMPARE(logLines(c.sentLog).size() - sentBefore, qsizetype(sentLogged ? 1 : 0));
        if (atOnce)
            QVERIFY2(elapsed < AtOnceMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        if (breakingLate) {
            QCOMPARE(lateFault, QString());
            QVERIFY2(brokenAtMs >= 0 && brokenAtMs < elapsed,
                     qPrintable(QStringLiteral("broken at %1 ms of %2").arg(brokenAtMs).arg(elapsed)));
            QVERIFY2(elapsed >= TimeOutMs - 50, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        }
    }

    QCOMPARE(runAll(heal), QString());
    healed = true;
    boxes.clear();

    // Normal work in the same window: both peers answered, and a send answered.
    QVERIFY(answered(*boardPeer, Command, Ack, ResumeMs, 500));
    QVERIFY(answered(*otherPeer, Command, Ack, ResumeMs, 500));
    pointAtBoard(c, board->port());
    const QString replyLine = TestNetwork::dotted(TestNetwork::BoardIp)
            + QStringLiteral(":%1\t<255> - ACK").arg(board->port());
    QCOMPARE(c.address->text(), TestNetwork::dotted(TestNetwork::BoardIp));
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    const QStringList replies = logLines(c.replyLog);
    QVERIFY(!replies.isEmpty());
    QCOMPARE(replies.last(), replyLine);
    QCOMPARE(boxes.texts(), QStringList());
}

int main(int argc, char *argv[])
{
    QString why;
    if (!TestNetwork::isolate(&why)) {
        std::printf("SKIP: %s\n", qPrintable(why));
        return 77;
    }
    TestNetwork testNetwork;
    if (!testNetwork.setUp(&why)) {
        std::printf("FAIL: the test network: %s\n", qPrintable(why));
        return 1;
    }
    network = &testNetwork;
    qInstallMessageHandler(failOnBrokenConnections);
    QApplication app(argc, argv);
    tst_NetworkFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkfaults.moc"
