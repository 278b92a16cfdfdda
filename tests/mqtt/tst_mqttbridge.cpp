// vantrel-cli bridge as a process between a Mosquitto broker of the test's
// own and boards on loopback addresses: what goes to the boards, what comes
// back on the topics, and how the bridge rides out faults.
#include "bridgerig.h"
#include "cliprocess.h"
#include "commandframe.h"
#include "loopbackpeer.h"
#include "waitinloop.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <QProcess>
#include <QUdpSocket>

#include <csignal>

namespace {

constexpr quint32 BoardAddress = 0x7f000002;    // 127.0.0.2: one board, and its button
constexpr quint32 StrangerAddress = 0x7f000009; // 127.0.0.9: no board of the bridge's
constexpr quint32 Bridge = LoopbackPeer::Loopback;
constexpr int WaitMs = 5000;

QByteArray topic(const QString &suffix)
{
    return "vantrel/" + suffix.toUtf8();
}

// Expected "SUFFIX PAYLOAD" against a message: JSON payloads by the keys given.
bool matches(const QString &expected, const MqttTestClient::Message &message)
{
    const qsizetype blank = expected.indexOf(QLatin1Char(' '));
    const QString suffix = blank < 0 ? expected : expected.left(blank);
    const QByteArray payload = blank < 0 ? QByteArray() : expected.mid(blank + 1).toUtf8();
    if (message.topic != topic(suffix))
        return false;
    if (!payload.startsWith('{'))
        return message.payload == payload;
    const QJsonObject wanted = QJsonDocument::fromJson(payload).object();
    const QJsonObject got = QJsonDocument::fromJson(message.payload).object();
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        if (!got.contains(it.key()) || got.value(it.key()) != it.value())
            return false;
    }
    return !wanted.isEmpty();
}

QStringList shown(const QList<MqttTestClient::Message> &messages)
{
    QStringList lines;
    for (const auto &message : messages)
        lines.append(QString::fromUtf8(message.topic + ' ' + message.payload.left(300)));
    return lines;
}

QList<QByteArray> hex(const QList<QByteArray> &datagrams)
{
    QList<QByteArray> digits;
    for (const QByteArray &datagram : datagrams)
        digits.append(datagram.toHex());
    return digits;
}

} // namespace

class tst_MqttBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boardTopics_data();
    void boardTopics();
    void boardsAtOneAddressToldApartByPort();
    void silentBoardOfflineWithinThreePolls();
    void silentBoardHoldsUpOnlyItself();
    void brokerRestartBringsEverythingBack();
    void badPayloads_data();
    void badPayloads();
    void twoBridgesOnOneBroker();
    void removedBoardsLoseTheirConfigs();
    void stopSignalsPublishOffline_data();
    void stopSignalsPublishOffline();
    void crashLeavesTheLastWill();
    void refusedOptions_data();
    void refusedOptions();
    void answeringPortTaken();
    void credentials_data();
    void credentials();
    void tlsWithTheBrokersCa();

private:
    // A broker of the test's own and a client that sees all under vantrel/.
    bool startBroker(MosquittoBroker &broker, MqttTestClient *&client);
    std::unique_ptr<MqttTestClient> watcher;
};

void tst_MqttBridge::initTestCase()
{
    if (MosquittoBroker::program().isEmpty())
        QSKIP("Debian's mosquitto is not installed (apt-get install mosquitto): no broker to test against");
}

bool tst_MqttBridge::startBroker(MosquittoBroker &broker, MqttTestClient *&client)
{
    if (!broker.start()) {
        qWarning("%s", qPrintable(broker.errorString()));
        return false;
    }
    watcher = std::make_unique<MqttTestClient>(broker.port());
    client = watcher.get();
    return client->connectToBroker() && client->subscribe("vantrel/#");
}

void tst_MqttBridge::boardTopics_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<QByteArray>>("boardGot"); // hex frames at the board, polls left out
    QTest::addColumn<QList<QByteArray>>("answers");  // hex frames back to the board's own commands
    QTest::addColumn<QStringList>("published");      // "SUFFIX PAYLOAD" under vantrel/, in order

    using L = QList<QByteArray>;
    const QByteArray setOn = "7b0b7d4f4e";
    const QByteArray setOff = "7b0b7d4f4646";

    QTest::newRow("set ON") << QStringList { "set ON" } << L { setOn } << L {} << QStringList { "b1/led ON" };
    QTest::newRow("set OFF") << QStringList { "set OFF" } << L { setOff } << L {} << QStringList { "b1/led OFF" };
    QTest::newRow("lower case") << QStringList { "set on" } << L { setOn } << L {} << QStringList { "b1/led ON" };
    QTest::newRow("toggle from the state at start, off")
            << QStringList { "set TOGGLE" } << L { setOn } << L {} << QStringList { "b1/led ON" };
    QTest::newRow("toggle after ON") << QStringList { "set ON", "await b1/led ON", "set TOGGLE" }
                                     << L { setOn, setOff } << L {} << QStringList { "b1/led ON", "b1/led OFF" };
    // The second toggle asks for the opposite of what the first one's reply left.
    QTest::newRow("two toggles at once") << QStringList { "set TOGGLE", "set TOGGLE" } << L { setOn, setOff } << L {}
                                         << QStringList { "b1/led ON", "b1/led OFF" };
    QTest::newRow("state from the board's reply, not from the request")
            << QStringList { "other-port", "set ON" } << L { setOn } << L {} << QStringList {};
    QTest::newRow("command with bytes")
            << QStringList { R"(command {"command": 5, "text": "a\\x00b"})" } << L { "7b057d610062" } << L {}
            << QStringList { R"(b1/reply {"outcome": "reply", "command": 5, "text": "a\\x00b", "reply_command": 255,
                                          "reply_text": "ACK", "led": null, "error": null})" };
    QTest::newRow("command in hex that sets the LED")
            << QStringList { R"(command {"command": "0x0b", "text": "ON"})" } << L { setOn } << L {}
            << QStringList { "b1/led ON", R"(b1/reply {"outcome": "reply", "command": 11, "reply_command": 11, "led": "ON"})" };
    QTest::newRow("command to a silent board")
            << QStringList { "silent", R"(command {"command": 7})" } << L { "7b077d" } << L {}
            << QStringList { R"(b1/reply {"outcome": "no-reply", "reply_from": null, "reply_command": null})" };
    QTest::newRow("reply from another port counts for nothing")
            << QStringList { "other-port", R"(command {"command": 7})" } << L { "7b077d" } << L {}
            << QStringList { R"(b1/reply {"outcome": "no-reply"})" };
    // The late ACK must not pass for the reply to the LED command after it.
    QTest::newRow("a late reply is not the next command's")
            << QStringList { "late 7", R"(command {"command": 7})", "set ON" } << L { "7b077d", setOn } << L {}
            << QStringList { R"(b1/reply {"outcome": "no-reply"})", "b1/led ON" };
    QTest::newRow("button press flips that board's LED")
            << QStringList { "press 7b017d" } << L {} << L { setOn }
            << QStringList { "b1/led ON", R"(b1/event {"frame": true, "command": 1, "reply_command": 11,
                                                        "reply_text": "ON", "sent": true, "led": "ON"})" };
    QTest::newRow("button press after ON")
            << QStringList { "set ON", "await b1/led ON", "press 7b017d" } << L { setOn } << L { setOff }
            << QStringList { "b1/led ON", "b1/led OFF", R"(b1/event {"command": 1, "led": "OFF"})" };
    QTest::newRow("the board's other commands")
            << QStringList { "press 7bc87d4869", "press 7b057d6869" } << L {} << L { "7bc87d", "7bff7d41434b" }
            << QStringList { R"(b1/event {"command": 200, "text": "Hi", "reply_command": 200, "reply_text": ""})",
                             R"(b1/event {"command": 5, "reply_command": 255, "reply_text": "ACK"})" };
    QTest::newRow("no frame from the board") << QStringList { "press 6869" } << L {} << L {}
                                             << QStringList { R"(b1/event {"frame": false, "command": null,
                                                                           "text": "hi", "sent": false})" };
    // One LED for every sender that is no board, as the window keeps one.
    QTest::newRow("strangers share the window's LED")
            << QStringList { "stranger 7b017d", "stranger 7b017d" } << L {} << L { setOn, setOff }
            << QStringList { R"(unknown/event {"command": 1, "led": "ON"})",
                             R"(unknown/event {"command": 1, "led": "OFF"})" };
    QTest::newRow("availability follows the polls")
            << QStringList { "silent", "await b1/availability offline", "answer" } << L {} << L {}
            << QStringList { "b1/availability offline", "b1/availability online" };
}

void tst_MqttBridge::boardTopics()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<QByteArray>, boardGot);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QStringList, published);

    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
    BoardBehaviour behaviour;
    FakeBoard board(behaviour.responder(), BoardAddress);
    LoopbackPeer button(BoardAddress);
    LoopbackPeer stranger(StrangerAddress);
    BridgeProcess bridge(broker.port(), QStringLiteral("table"), { boardOption("b1", BoardAddress, board.port()) });
    const quint16 answerPort = bridge.waitUntilOnline(*client);
    QVERIFY2(answerPort, bridge.errorOutput().constData());
    QVERIFY(client->waitFor(topic("b1/availability"), "online"));
    client->clear();

    for (const QString &step : steps) {
        const QString word = step.section(QLatin1Char(' '), 0, 0);
        const QByteArray rest = step.section(QLatin1Char(' '), 1).toUtf8();
        if (word == QLatin1String("set")) {
            QVERIFY(client->publish(topic("b1/led/set"), rest));
        } else if (word == QLatin1String("command")) {
            QVERIFY(client->publish(topic("b1/command"), rest));
        } else if (word == QLatin1String("press")) {
            QVERIFY(button.sendTo(Bridge, answerPort, QByteArray::fromHex(rest)));
        } else if (word == QLatin1String("stranger")) {
            QVERIFY(stranger.sendTo(Bridge, answerPort, QByteArray::fromHex(rest)));
            QVERIFY(client->waitFor([](const auto &m) { return m.topic == topic("unknown/event"); }));
        } else if (word == QLatin1String("silent")) {
            behaviour.silent = true;
        } else if (word == QLatin1String("answer")) {
            behaviour.silent = false;
        } else if (word == QLatin1String("other-port")) {
            behaviour.fromOtherPort = true;
        } else if (word == QLatin1String("late")) {
            behaviour.lateMs = BridgeProcess::TimeoutMs * 3 / 2;
            behaviour.lateCommand = rest.toInt();
        } else if (word == QLatin1String("await")) {
            QVERIFY2(client->waitFor([&](const auto &m) { return matches(QString::fromUtf8(rest), m); }, WaitMs),
                     rest.constData());
        } else {
            QFAIL(qPrintable(step));
        }
    }

    // Everything on the board's reply, LED and event topics, plus any other
    // topic the row names, in the order the bridge published it.
    QSet<QByteArray> watched { topic("b1/led"), topic("b1/reply"), topic("b1/event"), topic("unknown/event") };
    for (const QString &expected : published)
        watched.insert(topic(expected.section(QLatin1Char(' '), 0, 0)));
    auto relevant = [&] {
        QList<MqttTestClient::Message> kept;
        for (const auto &message : client->messages()) {
            if (watched.contains(message.topic))
                kept.append(message);
        }
        return kept;
    };
    QVERIFY(client->waitForCount([&](const auto &m) { return watched.contains(m.topic); }, int(published.size()), WaitMs));
    // Time for anything that should not come to come all the same.
    QTest::qWait(2 * BridgeProcess::PollMs);
    const QList<MqttTestClient::Message> got = relevant();
    QCOMPARE(got.size(), published.size());
    for (qsizetype i = 0; i < published.size(); ++i)
        QVERIFY2(matches(published.at(i), got.at(i)), qPrintable(shown(got).join(QLatin1Char('\n'))));

    QCOMPARE(hex(withoutPolls(board.received())), boardGot);
    QList<QByteArray> answered;
    for (const LoopbackPeer *peer : { &button, &stranger })
        peer->drain([&](const QByteArray &datagram) { answered.append(datagram); });
    QCOMPARE(hex(answered), answers);
    QVERIFY2(bridge.errorOutput().count("vantrel-cli:") >= 2, bridge.errorOutput().constData());
}

void tst_MqttBridge::boardsAtOneAddressToldApartByPort()
{
    // Two simulators at one address send toggle requests from their own
    // ports: each is that board's, none a stranger's.
    constexpr quint32 shared = 0x7f000005;
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
    const quint16 answerPort = probe.localPort();
    probe.close();
    const QStringList toggles { "--bind", "127.0.0.5", "--port", "0", "--send-toggle", "127.0.0.1", "--tool-port",
                                QString::number(answerPort), "--count", "40", "--toggle-every", "200" };
    BoardProcess first(toggles);
    BoardProcess second(toggles);
    const quint16 firstPort = first.waitForPort();
    const quint16 secondPort = second.waitForPort();
    QVERIFY(firstPort && secondPort);
    BridgeProcess bridge(broker.port(), QStringLiteral("ports"),
                         { boardOption("p1", shared, firstPort), boardOption("p2", shared, secondPort) },
                         { QStringLiteral("--port"), QString::number(answerPort) });
    QVERIFY2(bridge.waitUntilOnline(*client), bridge.errorOutput().constData());
    for (const auto &[name, port] : { std::pair { "p1", firstPort }, std::pair { "p2", secondPort } }) {
        const QString peer = QStringLiteral("127.0.0.5:%1").arg(port);
        const auto event = client->waitFor([&](const MqttTestClient::Message &m) {
            return m.topic == topic(QString::fromLatin1(name) + "/event")
                    && QJsonDocument::fromJson(m.payload).object().value("peer").toString() == peer;
        }, WaitMs);
        QVERIFY2(event, name);
        QVERIFY(client->waitFor([&](const auto &m) { return m.topic == topic(QString::fromLatin1(name) + "/led"); }));
    }
    QVERIFY(client->messagesOn(topic("unknown/event")).isEmpty());
    // The simulators took their answers as answers.
    QVERIFY(first.waitForLine(QByteArray("received 127.0.0.1:") + QByteArray::number(answerPort) + "\t< 11> - ON"));
}

void tst_MqttBridge::silentBoardOfflineWithinThreePolls()
{
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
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

void tst_MqttBridge::silentBoardHoldsUpOnlyItself()
{
    // Commands wait for a silent board with a long time-out; the other
    // board's switch is answered long before the first of them gives up.
    constexpr int LongTimeoutMs = 3000;
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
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

void tst_MqttBridge::brokerRestartBringsEverythingBack()
{
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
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
    watcher.reset();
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

void tst_MqttBridge::badPayloads_data()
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

void tst_MqttBridge::badPayloads()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(QByteArray, note);

    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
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

void tst_MqttBridge::twoBridgesOnOneBroker()
{
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
    BoardBehaviour leftBehaviour;
    BoardBehaviour rightBehaviour;
    FakeBoard leftBoard(leftBehaviour.responder(), BoardAddress);
    FakeBoard rightBoard(rightBehaviour.responder(), 0x7f000003);
    BridgeProcess left(broker.port(), QStringLiteral("left"), { boardOption("l1", BoardAddress, leftBoard.port()) });
    BridgeProcess right(broker.port(), QStringLiteral("right"), { boardOption("r1", 0x7f000003, rightBoard.port()) });
    QVERIFY(left.waitUntilOnline(*client));
    QVERIFY(right.waitUntilOnline(*client));

    QVERIFY(client->publish(topic("l1/led/set"), "ON"));
    QVERIFY(client->publish(topic("r1/led/set"), "OFF"));
    QVERIFY(client->waitFor(topic("l1/led"), "ON"));
    QVERIFY(client->waitFor(topic("r1/led"), "OFF"));
    QCOMPARE(hex(withoutPolls(leftBoard.received())), QList<QByteArray> { "7b0b7d4f4e" });
    QCOMPARE(hex(withoutPolls(rightBoard.received())), QList<QByteArray> { "7b0b7d4f4646" });
    // Neither takes up a command for a board of the other's.
    QVERIFY(!left.errorOutput().contains("no board is named") && !right.errorOutput().contains("no board is named"));

    QSet<QByteArray> configs;
    for (const auto &message : MqttTestClient::retained(broker.port(), "homeassistant/#"))
        configs.insert(message.topic);
    QCOMPARE(configs, (QSet<QByteArray> { "homeassistant/switch/vantrel_left/l1/config",
                                          "homeassistant/event/vantrel_left/l1/config",
                                          "homeassistant/switch/vantrel_right/r1/config",
                                          "homeassistant/event/vantrel_right/r1/config" }));

    QVERIFY(left.signal(SIGTERM));
    QCOMPARE(left.waitForExit(), 0);
    QVERIFY(client->waitFor("vantrel/bridge/left/status", "offline"));
    QVERIFY(client->messagesOn("vantrel/bridge/right/status").constLast().payload == "online");
    QVERIFY(client->publish(topic("r1/led/set"), "ON"));
    QVERIFY(client->waitFor(topic("r1/led"), "ON"));
    // The other bridge's configs stay, for its devices to show unavailable.
    QCOMPARE(MqttTestClient::retained(broker.port(), "homeassistant/+/vantrel_left/#").size(), 2);
}

void tst_MqttBridge::removedBoardsLoseTheirConfigs()
{
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
    BoardBehaviour behaviour;
    FakeBoard first(behaviour.responder(), BoardAddress);
    FakeBoard second(behaviour.responder(), BoardAddress);
    QTemporaryDir folder;
    QFile list(folder.filePath("boards"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QStringLiteral("# the kitchen and the hall\n\nb1 127.0.0.2:%1\n  b2\t127.0.0.2:%2   # the hall\n")
                       .arg(first.port()).arg(second.port()).toLatin1());
    list.close();
    {
        BridgeProcess bridge(broker.port(), QStringLiteral("keep"), { "--boards-file", list.fileName() });
        QVERIFY(bridge.waitUntilOnline(*client));
        QVERIFY(client->publish(topic("b2/led/set"), "ON"));
        QVERIFY(client->waitFor(topic("b2/led"), "ON"));
        QVERIFY(client->waitFor(topic("b2/availability"), "online"));
        QVERIFY(bridge.signal(SIGTERM));
        QCOMPARE(bridge.waitForExit(), 0);
    }
    auto retainedTopics = [&] {
        QSet<QByteArray> topics;
        for (const auto &message : MqttTestClient::retained(broker.port(), "#"))
            topics.insert(message.topic);
        return topics;
    };
    QVERIFY(retainedTopics().contains("homeassistant/switch/vantrel_keep/b2/config"));

    client->clear();
    BridgeProcess bridge(broker.port(), QStringLiteral("keep"), { boardOption("b1", BoardAddress, first.port()) });
    QVERIFY(bridge.waitUntilOnline(*client));
    QVERIFY2(bridge.waitForNote("removed the Home Assistant entities of \"b2\""), bridge.errorOutput().constData());
    QVERIFY(client->waitFor(topic("b1/availability"), "online"));
    const QSet<QByteArray> left = retainedTopics();
    for (const QByteArray gone : { "homeassistant/switch/vantrel_keep/b2/config", "homeassistant/event/vantrel_keep/b2/config",
                                   "vantrel/b2/led", "vantrel/b2/availability" })
        QVERIFY2(!left.contains(gone), gone.constData());
    for (const QByteArray kept : { "homeassistant/switch/vantrel_keep/b1/config", "homeassistant/event/vantrel_keep/b1/config",
                                   "vantrel/b1/availability", "vantrel/bridge/keep/status" })
        QVERIFY2(left.contains(kept), kept.constData());
}

void tst_MqttBridge::stopSignalsPublishOffline_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_MqttBridge::stopSignalsPublishOffline()
{
    QFETCH(int, signalNumber);
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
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

void tst_MqttBridge::crashLeavesTheLastWill()
{
    MosquittoBroker broker;
    MqttTestClient *client = nullptr;
    QVERIFY(startBroker(broker, client));
    BoardBehaviour behaviour;
    FakeBoard board(behaviour.responder(), BoardAddress);
    BridgeProcess bridge(broker.port(), QStringLiteral("crash"), { boardOption("b1", BoardAddress, board.port()) });
    QVERIFY(bridge.waitUntilOnline(*client));
    QVERIFY(bridge.signal(SIGKILL));
    QVERIFY(client->waitFor("vantrel/bridge/crash/status", "offline"));
}

void tst_MqttBridge::refusedOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("slash in a name") << QStringList { "--board", "a/b=127.0.0.1" } << "holds \"/\"";
    QTest::newRow("hash in a name") << QStringList { "--board", "a#=127.0.0.1" } << "holds \"#\"";
    QTest::newRow("plus in a name") << QStringList { "--board", "a+=127.0.0.1" } << "holds \"+\"";
    QTest::newRow("blank in a name") << QStringList { "--board", "a b=127.0.0.1" } << "holds a blank";
    QTest::newRow("the bridge's level") << QStringList { "--board", "bridge=127.0.0.1" } << "bridge's own";
    QTest::newRow("host name") << QStringList { "--board", "b1=board.example" } << "dotted decimal";
    QTest::newRow("no address") << QStringList { "--board", "b1" } << "is not NAME=ADDRESS";
    QTest::newRow("port 0") << QStringList { "--board", "b1=127.0.0.2:0" } << "no port from 1 to 65535";
    QTest::newRow("name twice") << QStringList { "--board", "b1=127.0.0.2", "--board", "b1=127.0.0.3" } << "given twice";
    QTest::newRow("board twice") << QStringList { "--board", "b1=127.0.0.2", "--board", "b2=127.0.0.2:33334" }
                                 << "given twice";
    QTest::newRow("no board") << QStringList {} << "no board";
    QTest::newRow("missing boards file") << QStringList { "--boards-file", "/nonexistent/boards" } << "cannot read";
    QTest::newRow("time-out not shorter than the poll")
            << QStringList { "--board", "b1=127.0.0.2", "--poll", "300", "--timeout", "300" } << "shorter than --poll";
    QTest::newRow("id not topic-safe") << QStringList { "--board", "b1=127.0.0.2", "--id", "a.b" } << "the bridge id";
    QTest::newRow("wildcard base") << QStringList { "--board", "b1=127.0.0.2", "--base", "a/#" } << "wildcard";
    QTest::newRow("CA file without TLS") << QStringList { "--board", "b1=127.0.0.2", "--ca-file", "ca.pem" } << "TLS only";
    QTest::newRow("broker port") << QStringList { "--board", "b1=127.0.0.2", "--broker", "127.0.0.1:99999" }
                                 << "no port from 1 to 65535";
    QTest::newRow("bind to a name") << QStringList { "--board", "b1=127.0.0.2", "--bind", "localhost" }
                                    << "--bind needs an IPv4 address";
    QTest::newRow("no such card") << QStringList { "--interface", "vantrel-none0" } << "vantrel-none0";
    QTest::newRow("discover-to a name") << QStringList { "--discover-to", "boards.lan" } << "--discover-to needs";
    QTest::newRow("password without user")
            << QStringList { "--board", "b1=127.0.0.2", "--env", "VANTREL_MQTT_PASSWORD=x" } << "VANTREL_MQTT_USERNAME";
}

void tst_MqttBridge::refusedOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("VANTREL_MQTT_USERNAME");
    environment.remove("VANTREL_MQTT_PASSWORD");
    const qsizetype env = arguments.indexOf("--env");
    if (env >= 0) {
        const QString assignment = arguments.takeAt(env + 1);
        arguments.removeAt(env);
        environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VANTREL_CLI_PROGRAM),
                  QStringList { "bridge", "--broker", "127.0.0.1:1", "--bind", "127.0.0.1", "--port", "0" } + arguments);
    QVERIFY(process.waitForFinished(WaitMs));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void tst_MqttBridge::answeringPortTaken()
{
    QUdpSocket taken;
    QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0));
    const CliRun run = runCli({ "bridge", "--broker", "127.0.0.1:1", "--bind", "127.0.0.1", "--port",
                                QString::number(taken.localPort()),
                                "--board", "b1=127.0.0.2" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Could not bind socket"), run.err.constData());
}

void tst_MqttBridge::credentials_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("file") << "file" << true;
    QTest::newRow("environment") << "environment" << true;
    QTest::newRow("wrong password") << "wrong" << false;
}

void tst_MqttBridge::credentials()
{
    QFETCH(QString, how);
    QFETCH(bool, accepted);
    const QString passwd = QStandardPaths::findExecutable("mosquitto_passwd");
    if (passwd.isEmpty())
        QSKIP("mosquitto_passwd (Debian's mosquitto) is not installed: no password file for the broker");
    MosquittoBroker broker;
    const QString passwords = broker.filePath("passwords");
    QCOMPARE(QProcess::execute(passwd, { "-c", "-b", passwords, "bridge", "s3cret:word" }), 0);
    QVERIFY(broker.start(0, QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords)));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList extra;
    QTemporaryDir folder;
    const QString file = folder.filePath("credentials");
    QFile credentials(file);
    QVERIFY(credentials.open(QIODevice::WriteOnly));
    credentials.write(how == QLatin1String("wrong") ? "bridge:wrong\n" : "bridge:s3cret:word\n");
    credentials.close();
    if (how == QLatin1String("environment")) {
        environment.insert("VANTREL_MQTT_USERNAME", "bridge");
        environment.insert("VANTREL_MQTT_PASSWORD", "s3cret:word");
    } else {
        extra = QStringList { "--credentials", file };
    }
    QProcess bridge;
    bridge.setProcessEnvironment(environment);
    bridge.start(QStringLiteral(VANTREL_CLI_PROGRAM),
                 QStringList { "bridge", "--broker", QStringLiteral("127.0.0.1:%1").arg(broker.port()), "--bind",
                               "127.0.0.1", "--port", "0",
                               "--board", "b1=127.0.0.2", "--id", "secret" } + extra);
    QByteArray errors;
    const QByteArray wanted = accepted ? "connected to broker" : "not authorised";
    for (QDeadlineTimer deadline(WaitMs); !errors.contains(wanted) && !deadline.hasExpired();) {
        bridge.waitForReadyRead(100);
        errors += bridge.readAllStandardError();
    }
    QVERIFY2(errors.contains(wanted), errors.constData());
    // Whatever the broker says, the password appears nowhere.
    QVERIFY(!errors.contains("s3cret") && !bridge.arguments().join(' ').contains("s3cret"));
    ::kill(pid_t(bridge.processId()), SIGTERM);
    QVERIFY(bridge.waitForFinished(WaitMs));
    QCOMPARE(bridge.exitCode(), 0);
}

void tst_MqttBridge::tlsWithTheBrokersCa()
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        QSKIP("openssl is not installed: no certificates for a TLS broker");
    MosquittoBroker broker;
    auto run = [&](const QStringList &arguments) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(openssl, arguments);
        return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    };
    const QString ca = broker.filePath("ca.pem");
    const QString caKey = broker.filePath("ca.key");
    const QString otherCa = broker.filePath("other-ca.pem");
    const QString key = broker.filePath("server.key");
    const QString request = broker.filePath("server.csr");
    const QString certificate = broker.filePath("server.pem");
    const QString extensions = broker.filePath("san.cnf");
    QFile san(extensions);
    QVERIFY(san.open(QIODevice::WriteOnly));
    san.write("subjectAltName=IP:127.0.0.1\n");
    san.close();
    for (const QString &which : { ca, otherCa }) {
        QVERIFY(run({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Vantrel test CA",
                      "-keyout", which == ca ? caKey : broker.filePath("other-ca.key"), "-out", which }));
    }
    QVERIFY(run({ "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request }));
    QVERIFY(run({ "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
                  "-extfile", extensions, "-out", certificate }));
    QVERIFY(broker.start(0, QStringLiteral("allow_anonymous true\ncafile %1\ncertfile %2\nkeyfile %3\n")
                                    .arg(ca, certificate, key)));

    for (const QString &trusted : { ca, otherCa }) {
        BoardProcess bridge({ "bridge", "--broker", QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port()),
                              "--ca-file", trusted, "--bind", "127.0.0.1", "--port", "0", "--board", "b1=127.0.0.2",
                              "--id", "tls" },
                            QStringLiteral(VANTREL_CLI_PROGRAM));
        if (trusted == ca) {
            QVERIFY2(bridge.waitForNote("connected to broker mqtts://127.0.0.1:"), bridge.errorOutput().constData());
        } else {
            // A broker whose certificate the given CA did not sign is never connected to.
            QVERIFY2(bridge.waitForNote("trying again"), bridge.errorOutput().constData());
            QTest::qWait(1500);
            QVERIFY(!bridge.errorOutput().contains("connected to broker"));
        }
    }
}

QTEST_GUILESS_MAIN(tst_MqttBridge)
#include "tst_mqttbridge.moc"
