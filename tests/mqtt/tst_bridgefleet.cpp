// One bridge before many simulated boards (vantrel-board --boards N): found
// by discovery, and a thousand of them carried with nothing lost.
#include "bridgerig.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

constexpr int FleetSize = 1000;
// Bounds for the whole fleet; an idle machine needs a fraction of them.
constexpr int FleetWaitMs = 60000;

// vantrel-board --boards N with its traffic lines thrown away (a pipe left
// unread would stop the boards) and its notes in a file of the test's.
class Rack
{
public:
    Rack(const QStringList &arguments, const QString &notesFile)
        : notes(notesFile)
    {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(notesFile);
        process.start(QStringLiteral(VANTREL_BOARD_PROGRAM), arguments);
    }
    ~Rack()
    {
        process.kill();
        process.waitForFinished(WaitMs);
    }

    QByteArray notesSoFar() const
    {
        QFile file(notes);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every board's "listening on ADDRESS:PORT", once count of them are there.
    QList<QPair<QString, quint16>> boards(int count) const
    {
        const QDeadlineTimer deadline(FleetWaitMs);
        while (notesSoFar().count("listening on ") < count && !deadline.hasExpired())
            QThread::msleep(50);
        static const QRegularExpression listening(QStringLiteral("listening on ([0-9.]+):([0-9]+)"));
        QList<QPair<QString, quint16>> found;
        auto it = listening.globalMatch(QString::fromLatin1(notesSoFar()));
        while (it.hasNext()) {
            const auto match = it.next();
            found.append({ match.captured(1), quint16(match.captured(2).toUInt()) });
        }
        return found;
    }

    bool waitForNote(const QByteArray &text, int timeoutMs = WaitMs) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!notesSoFar().contains(text) && !deadline.hasExpired())
            QThread::msleep(50);
        return notesSoFar().contains(text);
    }

private:
    QProcess process;
    QString notes;
};

bool onBoardTopic(const MqttTestClient::Message &message, const char *leaf, const QByteArray &payload)
{
    return message.topic.startsWith("vantrel/") && message.topic.endsWith(QByteArray("/") + leaf)
            && message.payload == payload;
}

// How many distinct boards said payload on leaf.
int boardsSaying(const MqttTestClient &client, const char *leaf, const QByteArray &payload)
{
    QSet<QByteArray> boards;
    for (const auto &message : client.messages()) {
        if (onBoardTopic(message, leaf, payload))
            boards.insert(message.topic);
    }
    return int(boards.size());
}

} // namespace

class tst_BridgeFleet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void discoveredBoardsJoin();
    void thousandBoardsNothingLost();
};

void tst_BridgeFleet::initTestCase()
{
    if (MosquittoBroker::program().isEmpty())
        QSKIP(NoBroker);
}

void tst_BridgeFleet::discoveredBoardsJoin()
{
    // Five boards on 127.0.1.1 to 127.0.1.5, one port, all hearing
    // loopback's broadcast address: the bridge's discovery finds each once.
    BrokerRig rig;
    QVERIFY(rig.start());
    MqttTestClient &client = *rig.client;
    QVERIFY(client.subscribe("homeassistant/#"));
    QTemporaryDir folder;
    const Rack rack({ "--boards", "5", "--one-port", "--bind", "127.0.1.1", "--port", "0" }, folder.filePath("rack"));
    const auto boards = rack.boards(5);
    QCOMPARE(boards.size(), 5);
    const quint16 port = boards.first().second;
    BridgeProcess bridge(rig.broker.port(), QStringLiteral("finder"), {},
                         { "--discover-to", "127.255.255.255", "--discover-port", QString::number(port),
                           "--discover-every", "2000" });
    QVERIFY2(bridge.waitUntilOnline(client), bridge.errorOutput().constData());
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("127_0_1_%1_%2").arg(i).arg(port);
        QVERIFY2(client.waitFor("vantrel/" + name.toUtf8() + "/availability", "online", WaitMs), qPrintable(name));
        QVERIFY(client.waitFor([&](const auto &m) {
            return m.topic == "homeassistant/switch/vantrel_finder/" + name.toUtf8() + "/config" && !m.payload.isEmpty();
        }));
    }
    const QByteArray third = "vantrel/127_0_1_3_" + QByteArray::number(port);
    QVERIFY(client.publish(third + "/led/set", "ON"));
    QVERIFY(client.waitFor(third + "/led", "ON"));
    QVERIFY(rack.waitForNote(QByteArray("127.0.1.3:") + QByteArray::number(port) + ": LED ON"));
    // Looking again finds the same boards, and adds none twice.
    QVERIFY(bridge.waitForNote("discovery: 5 new boards, 5 in all"));
    QTest::qWait(2500);
    QCOMPARE(bridge.errorOutput().count("new boards"), 1);
    QCOMPARE(MqttTestClient::retained(rig.broker.port(), "homeassistant/switch/#").size(), 5);
}

void tst_BridgeFleet::thousandBoardsNothingLost()
{
    BrokerRig rig;
    QVERIFY(rig.start());
    MqttTestClient &client = *rig.client;
    QTemporaryDir folder;
    const Rack rack({ "--boards", QString::number(FleetSize), "--bind", "127.0.0.1", "--port", "0" },
                    folder.filePath("rack"));
    const auto boards = rack.boards(FleetSize);
    QCOMPARE(boards.size(), FleetSize);

    QFile list(folder.filePath("boards"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (int i = 0; i < FleetSize; ++i)
        list.write(QStringLiteral("b%1 %2:%3\n").arg(i).arg(boards[i].first).arg(boards[i].second).toLatin1());
    list.close();
    // Polls a second apart: the thousand come to 1,000 exchanges a second.
    BridgeProcess bridge(rig.broker.port(), QStringLiteral("fleet"), { "--boards-file", list.fileName() },
                         { "--poll", "1000", "--timeout", "500" });
    QVERIFY2(bridge.waitUntilOnline(client, FleetWaitMs), bridge.errorOutput().constData());
    auto online = [](const auto &m) { return onBoardTopic(m, "availability", "online"); };
    QVERIFY(client.waitForCount(online, FleetSize, FleetWaitMs));
    QCOMPARE(boardsSaying(client, "availability", "online"), FleetSize);

    // Every board switched at once, and then toggled: each answered, none lost.
    for (int i = 0; i < FleetSize; ++i)
        QVERIFY(client.publish("vantrel/b" + QByteArray::number(i) + "/led/set", "ON"));
    QVERIFY(client.waitForCount([](const auto &m) { return onBoardTopic(m, "led", "ON"); }, FleetSize, FleetWaitMs));
    QCOMPARE(boardsSaying(client, "led", "ON"), FleetSize);
    for (int i = 0; i < FleetSize; ++i)
        QVERIFY(client.publish("vantrel/b" + QByteArray::number(i) + "/led/set", "TOGGLE"));
    QVERIFY(client.waitForCount([](const auto &m) { return onBoardTopic(m, "led", "OFF"); }, FleetSize, FleetWaitMs));
    QCOMPARE(boardsSaying(client, "led", "OFF"), FleetSize);
    QTRY_COMPARE_WITH_TIMEOUT(rack.notesSoFar().count(": LED ON"), FleetSize, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rack.notesSoFar().count(": LED OFF"), FleetSize, WaitMs);
    // No board went offline on the way, and nothing had to be refused.
    QCOMPARE(boardsSaying(client, "availability", "offline"), 0);
    QVERIFY2(!bridge.errorOutput().contains("no reply") && !bridge.errorOutput().contains("waiting already"),
             bridge.errorOutput().right(2000).constData());
    QVERIFY(bridge.signal(SIGTERM));
    QCOMPARE(bridge.waitForExit(), 0);
}

QTEST_GUILESS_MAIN(tst_BridgeFleet)
#include "tst_bridgefleet.moc"
