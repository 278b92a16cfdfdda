// vantrel-cli bridge riding out faults: silent boards, a broker that goes
// away and comes back, bad payloads, stop signals and a crash.
#include "bridgerig.h"
#include "waitinloop.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>

class tst_BridgeFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (MosquittoBroker::program().isEmpty())
            QSKIP(NoBroker);
    }
    void silentBoardOfflineWithinThreePolls();
    void silentBoardHoldsUpOnlyItself();
    void brokerRestartBringsEverythingBack();
    void badPayloads_data();
    void badPayloads();
    void stopSignalsPublishOffline_data();
    void stopSignalsPublishOffline();
    void crashLeavesTheLastWill();

private:
    BrokerRig rig;
};

void tst_BridgeFaults::silentBoardOfflineWithinThreePolls()
{
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
    BoardBehaviour behaviour;
    FakeBoard board(behaviour.responder(), BoardAddress);
    BridgeProcess bridge(broker.port(), QStringLiteral("silence"), { boardOption("b1", BoardAddress, board.port()) });
    QVERIFY(bridge.waitUntilOnline(*client));
    QVERIFY(client->waitFor(topic("b1/availability"), "online"));

    for (int round = 0; round < 2; ++round) {
        client->clear();
        behaviour.silent = true;
        const qsizetype before = board.received().size();
        QVERIFY(client->waitFor(topic("b1/availability"), "offline", 10 * BridgeProcess::PollMs));
        const qsizetype unanswered = board.received().size() - before;
        QVERIFY2(unanswered <= 3, qPrintable(QString::number(unanswered)));
        behaviour.silent = false;
        const qsizetype silentEnd = board.received().size();
        QVERIFY(client->waitFor(topic("b1/availability"), "online", 10 * BridgeProcess::PollMs));
        QVERIFY(board.received().size() - silentEnd <= 2);
    }
    QVERIFY(bridge.waitForNote("board \"b1\" (127.0.0.2:"));
    QVERIFY(bridge.waitForNote("answers again: online"));
}

void tst_BridgeFaults::silentBoardHoldsUpOnlyItself()
{
    // Commands wait for a silent board with a long time-out; the other
    // board's switch is answered long before the first of them gives up.
    constexpr int LongTimeoutMs = 3000;
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
    BoardBehaviour quiet;
    quiet.silent = true;
    BoardBehaviour lively;
    FakeBoard quietBoard(quiet.responder(), BoardAddress);
    FakeBoard livelyBoard(lively.responder(), 0x7f000003);
    BridgeProcess bridge(broker.port(), QStringLiteral("apart"),
                         { boardOption("quiet", BoardAddress, quietBoard.port()),
                           boardOption("lively", 0x7f000003, livelyBoard.port()) },
                         { "--poll", "4000", "--timeout", QString::number(LongTimeoutMs) });
    QVERIFY(bridge.waitUntilOnline(*client));
    QVERIFY(client->waitFor(topic("lively/availability"), "online"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(client->publish(topic("quiet/command"), R"({"command": 7})"));
    // The first of them is out, waiting for its reply.
    QVERIFY(waitInLoop([&] { return withoutPolls(quietBoard.received()).contains("\x7b\x07\x7d"); },
                       4 * LongTimeoutMs));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client->publish(topic("lively/led/set"), "ON"));
    QVERIFY(client->waitFor(topic("lively/led"), "ON", LongTimeoutMs));
    QVERIFY2(clock.elapsed() < LongTimeoutMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(client->messagesOn(topic("quiet/reply")).isEmpty());
    // The silent board's own commands end one by one, each after its time-out.
    QVERIFY(client->waitFor([](const auto &m) { return m.topic == topic("quiet/reply"); }, 4 * LongTimeoutMs));
}

void tst_BridgeFaults::brokerRestartBringsEverythingBack()
{
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
    BoardBehaviour one;
    BoardBehaviour two;
    FakeBoard first(one.responder(), BoardAddress);
    FakeBoard second(two.responder(), BoardAddress);
    BridgeProcess bridge(broker.port(), QStringLiteral("restart"),
                         { boardOption("b1", BoardAddress, first.port()), boardOption("b2", BoardAddress, second.port()) });
    QVERIFY(bridge.waitUntilOnline(*client));
    QVERIFY(client->publish(topic("b1/led/set"), "ON"));
    QVERIFY(client->waitFor(topic("b1/led"), "ON"));
    QVERIFY(client->waitFor(topic("b2/availability"), "online"));

    const quint16 port = broker.port();
    rig.client.reset();
    broker.kill();
    QVERIFY(bridge.waitForNote("trying again"));
    QTest::qWait(1500);
    QVERIFY(broker.start(port));

    // A broker without persistence has forgotten it all: the bridge tells it again.
    MqttTestClient fresh(port);
    QVERIFY(fresh.connectToBroker());
    QVERIFY(fresh.subscribe("#"));
    const QList<QPair<QByteArray, QByteArray>> expected {
        { "vantrel/bridge/restart/status", "online" }, { "vantrel/b1/led", "ON" },
        { "vantrel/b1/availability", "online" }, { "vantrel/b2/availability", "online" },
    };
    for (const auto &[wantedTopic, payload] : expected)
        QVERIFY2(fresh.waitFor(wantedTopic, payload, 20000), wantedTopic.constData());
    for (const char *config : { "homeassistant/switch/vantrel_restart/b1/config",
                                "homeassistant/event/vantrel_restart/b1/config",
                                "homeassistant/switch/vantrel_restart/b2/config",
                                "homeassistant/event/vantrel_restart/b2/config" })
        QVERIFY2(fresh.waitFor([&](const auto &m) { return m.topic == config && !m.payload.isEmpty(); }), config);
    // And it still carries commands.
    QVERIFY(fresh.publish(topic("b1/led/set"), "OFF"));
    QVERIFY(fresh.waitFor(topic("b1/led"), "OFF"));
    QCOMPARE(one.led.load(), false);
}

void tst_BridgeFaults::badPayloads_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<QByteArray>("note");

    QTest::newRow("unknown word") << "b1/led/set" << QByteArray("DIM") << false << QByteArray("\"DIM\" is not ON, OFF or TOGGLE");
    QTest::newRow("empty LED word") << "b1/led/set" << QByteArray() << false << QByteArray("is not ON, OFF or TOGGLE");
    QTest::newRow("megabytes of LED word") << "b1/led/set" << QByteArray(2 * 1024 * 1024, 'O') << false
                                           << QByteArray("longer than the 16 allowed");
    QTest::newRow("no JSON") << "b1/command" << QByteArray("five") << false << QByteArray("no JSON object");
    QTest::newRow("JSON that is no command") << "b1/command" << QByteArray(R"({"text": "x"})") << false
                                             << QByteArray("\"command\" is missing");
    QTest::newRow("bad escape") << "b1/command" << QByteArray(R"({"command": 5, "text": "\\q"})") << false
                                << QByteArray("backslash");
    QTest::newRow("megabytes of JSON")
            << "b1/command" << QByteArray(R"({"command": 5, "text": ")") + QByteArray(3 * 1024 * 1024, 'x') + "\"}"
            << false << QByteArray("longer than the 65536 allowed");
    QTest::newRow("no such board") << "nosuch/led/set" << QByteArray("ON") << false
                                   << QByteArray("no board is named \"nosuch\"");
    QTest::newRow("retained command") << "b1/led/set" << QByteArray("ON") << true
                                      << QByteArray("ignored a retained message");
}

void tst_BridgeFaults::badPayloads()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(QByteArray, note);

    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
    BoardBehaviour behaviour;
    FakeBoard board(behaviour.responder(), BoardAddress);
    // A retained command reaches the bridge as such when it subscribes.
    if (retained)
        QVERIFY(client->publish(topic(suffix), payload, true));
    BridgeProcess bridge(broker.port(), QStringLiteral("bad"), { boardOption("b1", BoardAddress, board.port()) });
    QVERIFY(bridge.waitUntilOnline(*client));
    if (!retained)
        QVERIFY(client->publish(topic(suffix), payload));
    QVERIFY2(bridge.waitForNote(note), bridge.errorOutput().constData());
    QVERIFY(bridge.errorOutput().contains("nothing sent") || retained);

    // Alive, and what follows still works.
    QVERIFY(client->publish(topic("b1/led/set"), "ON"));
    QVERIFY(client->waitFor(topic("b1/led"), "ON"));
    QCOMPARE(hex(withoutPolls(board.received())), QList<QByteArray> { "7b0b7d4f4e" });
    QVERIFY(client->messagesOn(topic("b1/reply")).isEmpty());
}

void tst_BridgeFaults::stopSignalsPublishOffline_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_BridgeFaults::stopSignalsPublishOffline()
{
    QFETCH(int, signalNumber);
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
    BoardBehaviour behaviour;
    FakeBoard board(behaviour.responder(), BoardAddress);
    BridgeProcess bridge(broker.port(), QStringLiteral("stop"), { boardOption("b1", BoardAddress, board.port()) });
    QVERIFY(bridge.waitUntilOnline(*client));
    QVERIFY(bridge.signal(signalNumber));
    QCOMPARE(bridge.waitForExit(), 0);
    // Delivered before the exit: retained on the broker for whoever comes next.
    const auto retained = MqttTestClient::retained(broker.port(), "vantrel/bridge/#");
    QCOMPARE(retained.size(), 1);
    QCOMPARE(retained.first().payload, QByteArray("offline"));
}

void tst_BridgeFaults::crashLeavesTheLastWill()
{
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
    BoardBehaviour behaviour;
    FakeBoard board(behaviour.responder(), BoardAddress);
    BridgeProcess bridge(broker.port(), QStringLiteral("crash"), { boardOption("b1", BoardAddress, board.port()) });
    QVERIFY(bridge.waitUntilOnline(*client));
    QVERIFY(bridge.signal(SIGKILL));
    QVERIFY(client->waitFor("vantrel/bridge/crash/status", "offline"));
}

QTEST_GUILESS_MAIN(tst_BridgeFaults)
#include "tst_bridgefaults.moc"
