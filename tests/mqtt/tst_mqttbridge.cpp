// vantrel-cli bridge as a process between a Mosquitto broker of the test's
// own and boards on loopback addresses: what goes to the boards and what
// comes back on the topics, one bridge and two, boards added and removed.
#include "bridgerig.h"
#include "loopbackpeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

namespace {

constexpr quint32 StrangerAddress = 0x7f000009; // 127.0.0.9: no board of the bridge's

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

} // namespace

class tst_MqttBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (MosquittoBroker::program().isEmpty())
            QSKIP(NoBroker);
    }
    void boardTopics_data();
    void boardTopics();
    void boardsAtOneAddressToldApartByPort();
    void twoBridgesOnOneBroker();
    void removedBoardsLoseTheirConfigs();

private:
    BrokerRig rig;
};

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
    const QString noBoards = QStringLiteral("note which is no board's address and port");
    QTest::newRow("state from the board's reply, not from the request")
            << QStringList { "other-port", "set ON", noBoards,
                             QStringLiteral("note LED ON had no reply within %1 ms").arg(BridgeProcess::TimeoutMs) }
            << L { setOn } << L {} << QStringList {};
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
            << QStringList { "other-port", R"(command {"command": 7})", noBoards } << L { "7b077d" } << L {}
            << QStringList { R"(b1/reply {"outcome": "no-reply"})" };
    // The late ACK must not pass for the reply to the LED command after it.
    QTest::newRow("a late reply is not the next command's")
            << QStringList { "late 7", R"(command {"command": 7})", "set ON",
                             R"(note ignored a late datagram from board "b1")" }
            << L { "7b077d", setOn } << L {}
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
    QTest::newRow("no frame from the board")
            << QStringList { "press 6869", "note Broken UDP-Message received from: 127.0.0.2:" } << L {} << L {}
            << QStringList { R"(b1/event {"frame": false, "command": null, "text": "hi", "sent": false})" };
    // One LED for every sender that is no board, as the window keeps one.
    QTest::newRow("strangers share the window's LED")
            << QStringList { "stranger 7b017d", "stranger 7b017d" } << L {} << L { setOn, setOff }
            << QStringList { R"(unknown/event {"command": 1, "led": "ON"})",
                             R"(unknown/event {"command": 1, "led": "OFF"})" };
    QTest::newRow("availability follows the polls")
            << QStringList { "silent", "await b1/availability offline", "answer",
                             "note did not answer 2 times in a row: offline", "note answers again: online" }
            << L {} << L {}
            << QStringList { "b1/availability offline", "b1/availability online" };
}

void tst_MqttBridge::boardTopics()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<QByteArray>, boardGot);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QStringList, published);

    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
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
            QVERIFY(button.sendTo(BridgeAddress, answerPort, QByteArray::fromHex(rest)));
        } else if (word == QLatin1String("stranger")) {
            QVERIFY(stranger.sendTo(BridgeAddress, answerPort, QByteArray::fromHex(rest)));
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
        } else if (word == QLatin1String("note")) {
            // What the bridge tells its operator on standard error.
            QVERIFY2(bridge.waitForNote(rest), bridge.errorOutput().constData());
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
}

void tst_MqttBridge::boardsAtOneAddressToldApartByPort()
{
    // Two simulators at one address send toggle requests from their own
    // ports: each is that board's, none a stranger's.
    constexpr quint32 shared = 0x7f000005;
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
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

void tst_MqttBridge::twoBridgesOnOneBroker()
{
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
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
    QVERIFY(rig.start());
    MosquittoBroker &broker = rig.broker;
    MqttTestClient *client = rig.client.get();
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

QTEST_GUILESS_MAIN(tst_MqttBridge)
#include "tst_mqttbridge.moc"
