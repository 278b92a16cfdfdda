// The bridge's pure functions: names, topics, Home Assistant's discovery
// configs and the payloads read from the broker.
#include "bridgepayloads.h"
#include "bridgetopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace BridgeTopics;

Q_DECLARE_METATYPE(BridgeTopics::Leaf)

class tst_BridgeTopics : public QObject
{
    Q_OBJECT

private slots:
    void boardNames_data();
    void boardNames();
    void bases_data();
    void bases();
    void madeSafeNames_data();
    void madeSafeNames();
    void boardTopicsRoundTrip_data();
    void boardTopicsRoundTrip();
    void foreignTopics_data();
    void foreignTopics();
    void configTopics();
    void discoveryConfigs_data();
    void discoveryConfigs();
    void staleConfigsNameTheirRetainedTopics();
    void ledSet_data();
    void ledSet();
    void commands_data();
    void commands();
};

void tst_BridgeTopics::boardNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem"); // a part of the message; empty: accepted

    QTest::newRow("letters digits _ -") << "Kitchen_2-a" << "";
    QTest::newRow("longest") << QString(MaxNameLength, QLatin1Char('x')) << "";
    QTest::newRow("too long") << QString(MaxNameLength + 1, QLatin1Char('x')) << "longer than";
    QTest::newRow("empty") << "" << "empty";
    QTest::newRow("slash") << "a/b" << "\"/\"";
    QTest::newRow("hash") << "a#" << "\"#\"";
    QTest::newRow("plus") << "a+b" << "\"+\"";
    QTest::newRow("blank") << "a b" << "a blank";
    QTest::newRow("dot") << "a.b" << "\".\"";
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("k\xc3\xbc" "che") << "only letters";
    QTest::newRow("the bridge's level") << "bridge" << "bridge's own";
    QTest::newRow("unknown senders' level") << "unknown" << "bridge's own";
}

void tst_BridgeTopics::boardNames()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    const QString found = boardNameProblem(name);
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

void tst_BridgeTopics::bases_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("one level") << "vantrel" << true;
    QTest::newRow("levels") << "home/boards/vantrel" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading slash") << "/vantrel" << false;
    QTest::newRow("trailing slash") << "vantrel/" << false;
    QTest::newRow("double slash") << "a//b" << false;
    QTest::newRow("plus") << "a/+/b" << false;
    QTest::newRow("hash") << "a/#" << false;
    QTest::newRow("system topic") << "$SYS" << false;
}

void tst_BridgeTopics::bases()
{
    QFETCH(QString, base);
    QFETCH(bool, accepted);
    QCOMPARE(baseProblem(base).isEmpty(), accepted);
}

void tst_BridgeTopics::madeSafeNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");

    QTest::newRow("host name with dots") << "pi.home.lan" << "pi_home_lan";
    QTest::newRow("already safe") << "box-1" << "box-1";
    QTest::newRow("blanks and wildcards") << "a b/+#" << "a_b___";
    QTest::newRow("empty takes the fallback") << "" << "vantrel";
    QTest::newRow("cut to the longest name") << QString(100, QLatin1Char('h')) << QString(MaxNameLength, QLatin1Char('h'));
}

void tst_BridgeTopics::madeSafeNames()
{
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(madeSafe(text, QStringLiteral("vantrel")), safe);
    QVERIFY(idProblem(safe).isEmpty());
}

void tst_BridgeTopics::boardTopicsRoundTrip_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<Leaf>("leaf");
    QTest::addColumn<QByteArray>("topic");

    QTest::newRow("led") << "vantrel" << Leaf::Led << QByteArray("vantrel/kitchen/led");
    QTest::newRow("led/set") << "vantrel" << Leaf::LedSet << QByteArray("vantrel/kitchen/led/set");
    QTest::newRow("availability") << "vantrel" << Leaf::Availability << QByteArray("vantrel/kitchen/availability");
    QTest::newRow("command") << "vantrel" << Leaf::Command << QByteArray("vantrel/kitchen/command");
    QTest::newRow("reply") << "vantrel" << Leaf::Reply << QByteArray("vantrel/kitchen/reply");
    QTest::newRow("event") << "vantrel" << Leaf::Event << QByteArray("vantrel/kitchen/event");
    QTest::newRow("base of levels") << "home/v" << Leaf::LedSet << QByteArray("home/v/kitchen/led/set");
}

void tst_BridgeTopics::boardTopicsRoundTrip()
{
    QFETCH(QString, base);
    QFETCH(Leaf, leaf);
    QFETCH(QByteArray, topic);
    QCOMPARE(boardTopic(base, QStringLiteral("kitchen"), leaf), topic);
    const auto parsed = parseBoardTopic(base, topic);
    QVERIFY(parsed);
    QCOMPARE(parsed->name, QStringLiteral("kitchen"));
    QCOMPARE(parsed->leaf, leaf);
}

void tst_BridgeTopics::foreignTopics_data()
{
    QTest::addColumn<QByteArray>("topic");

    QTest::newRow("other base") << QByteArray("other/kitchen/led/set");
    QTest::newRow("base as prefix of a level") << QByteArray("vantrelx/kitchen/led/set");
    QTest::newRow("no leaf") << QByteArray("vantrel/kitchen");
    QTest::newRow("unknown leaf") << QByteArray("vantrel/kitchen/colour");
    QTest::newRow("level too many") << QByteArray("vantrel/kitchen/led/set/now");
    QTest::newRow("empty name") << QByteArray("vantrel//led");
    QTest::newRow("bridge status") << QByteArray("vantrel/bridge/box/status");
}

void tst_BridgeTopics::foreignTopics()
{
    QFETCH(QByteArray, topic);
    QVERIFY(!parseBoardTopic(QStringLiteral("vantrel"), topic));
}

void tst_BridgeTopics::configTopics()
{
    const QString prefix = QStringLiteral("homeassistant");
    const QByteArray topic = configTopic(prefix, Component::Switch, QStringLiteral("box"), QStringLiteral("kitchen"));
    QCOMPARE(topic, QByteArray("homeassistant/switch/vantrel_box/kitchen/config"));
    QCOMPARE(configTopic(prefix, Component::Event, QStringLiteral("box"), QStringLiteral("kitchen")),
             QByteArray("homeassistant/event/vantrel_box/kitchen/config"));
    const auto parsed = parseConfigTopic(prefix, QStringLiteral("box"), topic);
    QVERIFY(parsed);
    QCOMPARE(parsed->component, Component::Switch);
    QCOMPARE(parsed->name, QStringLiteral("kitchen"));
    // Another bridge's configs and other components are not this bridge's.
    QVERIFY(!parseConfigTopic(prefix, QStringLiteral("other"), topic));
    QVERIFY(!parseConfigTopic(prefix, QStringLiteral("box"), "homeassistant/light/vantrel_box/kitchen/config"));
    QVERIFY(!parseConfigTopic(prefix, QStringLiteral("box"), "homeassistant/switch/kitchen/config"));
    QVERIFY(!parseConfigTopic(QStringLiteral("ha/disc"), QStringLiteral("box"), topic));
    QVERIFY(parseConfigTopic(QStringLiteral("ha/disc"), QStringLiteral("box"),
                             "ha/disc/event/vantrel_box/hall/config"));
    QCOMPARE(configPatterns(prefix, QStringLiteral("box")),
             QList<QByteArray>({ "homeassistant/switch/vantrel_box/+/config",
                                 "homeassistant/event/vantrel_box/+/config" }));
}

void tst_BridgeTopics::discoveryConfigs_data()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("default base") << "vantrel";
    QTest::newRow("base of levels") << "home/boards";
}

// The keys Home Assistant's MQTT switch and event read, checked against
// the topics the bridge really uses.
void tst_BridgeTopics::discoveryConfigs()
{
    QFETCH(QString, base);
    const QString id = QStringLiteral("box");
    QSet<QString> uniqueIds;
    QSet<QString> deviceIds;
    const QRegularExpression idCharacters(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    for (const QString &name : { QStringLiteral("kitchen"), QStringLiteral("hall") }) {
        const Device device { base, QStringLiteral("homeassistant"), id, name, QStringLiteral("1.11") };
        const QJsonArray expectedAvailability {
            QJsonObject { { "topic", QString::fromUtf8(boardTopic(base, name, Leaf::Availability)) } },
            QJsonObject { { "topic", QString::fromUtf8(statusTopic(base, id)) } },
        };
        for (const Component component : { Component::Switch, Component::Event }) {
            QJsonParseError error;
            const QJsonObject config = QJsonDocument::fromJson(configPayload(component, device), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QVERIFY(!config.value("name").toString().isEmpty());
            const QString uniqueId = config.value("unique_id").toString();
            QVERIFY(!uniqueId.isEmpty());
            QVERIFY2(!uniqueIds.contains(uniqueId), qPrintable(uniqueId));
            uniqueIds.insert(uniqueId);
            QCOMPARE(config.value("availability").toArray(), expectedAvailability);
            QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
            QCOMPARE(config.value("payload_available").toString(), QStringLiteral("online"));
            QCOMPARE(config.value("payload_not_available").toString(), QStringLiteral("offline"));

            const QJsonObject deviceBlock = config.value("device").toObject();
            const QJsonArray identifiers = deviceBlock.value("identifiers").toArray();
            QCOMPARE(identifiers.size(), 1);
            deviceIds.insert(identifiers.at(0).toString());
            QCOMPARE(deviceBlock.value("name").toString(), name);
            QCOMPARE(deviceBlock.value("model").toString(), QStringLiteral("WIZ200"));
            QCOMPARE(deviceBlock.value("sw_version").toString(), QStringLiteral("1.11"));

            const QStringList levels = QString::fromUtf8(configTopic(QStringLiteral("homeassistant"), component, id, name))
                                               .split(QLatin1Char('/'));
            QCOMPARE(levels.size(), 5);
            QVERIFY(idCharacters.match(levels.at(2)).hasMatch());
            QVERIFY(idCharacters.match(levels.at(3)).hasMatch());

            if (component == Component::Switch) {
                QCOMPARE(levels.at(1), QStringLiteral("switch"));
                QCOMPARE(config.value("command_topic").toString(), QString::fromUtf8(boardTopic(base, name, Leaf::LedSet)));
                QCOMPARE(config.value("state_topic").toString(), QString::fromUtf8(boardTopic(base, name, Leaf::Led)));
                QCOMPARE(config.value("payload_on").toString(), QStringLiteral("ON"));
                QCOMPARE(config.value("payload_off").toString(), QStringLiteral("OFF"));
                QCOMPARE(config.value("state_on").toString(), QStringLiteral("ON"));
                QCOMPARE(config.value("state_off").toString(), QStringLiteral("OFF"));
                QCOMPARE(config.value("optimistic").toBool(true), false);
            } else {
                // state_topic and event_types are the two keys an MQTT event requires.
                QCOMPARE(levels.at(1), QStringLiteral("event"));
                QCOMPARE(config.value("state_topic").toString(), QString::fromUtf8(boardTopic(base, name, Leaf::Event)));
                QCOMPARE(config.value("event_types").toArray(), QJsonArray { "press" });
                QVERIFY(config.value("value_template").toString().contains("value_json.command == 1"));
            }
        }
    }
    // One device per board, with both its entities on it.
    QCOMPARE(deviceIds.size(), 2);
}

void tst_BridgeTopics::staleConfigsNameTheirRetainedTopics()
{
    const Device device { QStringLiteral("old/base"), QStringLiteral("homeassistant"), QStringLiteral("box"),
                          QStringLiteral("gone"), QStringLiteral("1.0") };
    QCOMPARE(retainedTopicsOf(configPayload(Component::Switch, device)),
             QList<QByteArray>({ "old/base/gone/led", "old/base/gone/availability" }));
    // The event topic is never retained; the bridge's status is not the board's to clear.
    QCOMPARE(retainedTopicsOf(configPayload(Component::Event, device)),
             QList<QByteArray>({ "old/base/gone/availability" }));
    QVERIFY(retainedTopicsOf("not json").isEmpty());
}

Q_DECLARE_METATYPE(BridgePayloads::LedRequest)

void tst_BridgeTopics::ledSet_data()
{
    using BridgePayloads::LedRequest;
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("request"); // -1: refused

    QTest::newRow("ON") << QByteArray("ON") << int(LedRequest::On);
    QTest::newRow("OFF") << QByteArray("OFF") << int(LedRequest::Off);
    QTest::newRow("TOGGLE") << QByteArray("TOGGLE") << int(LedRequest::Toggle);
    QTest::newRow("lower case") << QByteArray("on") << int(LedRequest::On);
    QTest::newRow("blanks around") << QByteArray(" off\n") << int(LedRequest::Off);
    QTest::newRow("unknown word") << QByteArray("DIM") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("ON with more") << QByteArray("ON please") << -1;
    QTest::newRow("a byte of zero") << QByteArray("ON\0", 3) << -1;
    QTest::newRow("megabytes") << QByteArray(2 * 1024 * 1024, 'O') << -1;
}

void tst_BridgeTopics::ledSet()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, request);
    QString error;
    const auto parsed = BridgePayloads::parseLedSet(payload, &error);
    QCOMPARE(parsed ? int(*parsed) : -1, request);
    QCOMPARE(error.isEmpty(), parsed.has_value());
    // The refusal names at most a short part of what came, whatever its size.
    QVERIFY(error.size() < 200);
}

void tst_BridgeTopics::commands_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("number and text") << QByteArray(R"({"command": 5, "text": "hello"})") << true << 5 << QByteArray("hello");
    QTest::newRow("escapes") << QByteArray(R"({"command": 5, "text": "a\\x00b\\\\"})") << true << 5 << QByteArray("a\0b\\", 4);
    QTest::newRow("Latin-1 character") << QByteArray("{\"command\": 5, \"text\": \"\xc3\xa9\"}") << true << 5 << QByteArray("\xe9");
    QTest::newRow("no text") << QByteArray(R"({"command": 200})") << true << 200 << QByteArray();
    QTest::newRow("hex string") << QByteArray(R"({"command": "0x0b", "text": "ON"})") << true << 11 << QByteArray("ON");
    QTest::newRow("dollar hex") << QByteArray(R"({"command": "$FF"})") << true << 255 << QByteArray();
    QTest::newRow("beyond a byte, as the window takes it") << QByteArray(R"({"command": 267})") << true << 267 << QByteArray();
    QTest::newRow("negative") << QByteArray(R"({"command": -1})") << true << -1 << QByteArray();
    QTest::newRow("not JSON") << QByteArray("command 5") << false << 0 << QByteArray();
    QTest::newRow("array") << QByteArray("[5]") << false << 0 << QByteArray();
    QTest::newRow("no command") << QByteArray(R"({"text": "x"})") << false << 0 << QByteArray();
    QTest::newRow("fraction") << QByteArray(R"({"command": 1.5})") << false << 0 << QByteArray();
    QTest::newRow("beyond 32 bits") << QByteArray(R"({"command": 4294967296})") << false << 0 << QByteArray();
    QTest::newRow("word") << QByteArray(R"({"command": "five"})") << false << 0 << QByteArray();
    QTest::newRow("boolean") << QByteArray(R"({"command": true})") << false << 0 << QByteArray();
    QTest::newRow("text no string") << QByteArray(R"({"command": 5, "text": 7})") << false << 0 << QByteArray();
    QTest::newRow("bad escape") << QByteArray(R"({"command": 5, "text": "\\q"})") << false << 0 << QByteArray();
    QTest::newRow("beyond Latin-1") << QByteArray("{\"command\": 5, \"text\": \"\xe2\x82\xac\"}") << false << 0 << QByteArray();
    QTest::newRow("unknown key") << QByteArray(R"({"command": 5, "txt": "x"})") << false << 0 << QByteArray();
    QTest::newRow("text beyond a datagram")
            << QByteArray(R"({"command": 5, "text": ")") + QByteArray(8190, 'x') + "\"}" << false << 0 << QByteArray();
    QTest::newRow("megabytes")
            << QByteArray(R"({"command": 5, "text": ")") + QByteArray(3 * 1024 * 1024, 'x') + "\"}" << false << 0 << QByteArray();
}

void tst_BridgeTopics::commands()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    QFETCH(int, cmd);
    QFETCH(QByteArray, text);
    QString error;
    const auto command = BridgePayloads::parseCommand(payload, &error);
    QCOMPARE(command.has_value(), accepted);
    QCOMPARE(error.isEmpty(), accepted);
    QVERIFY(error.size() < 200);
    if (accepted) {
        QCOMPARE(command->cmd, cmd);
        QCOMPARE(command->text, text);
    }
}

QTEST_GUILESS_MAIN(tst_BridgeTopics)
#include "tst_bridgetopics.moc"
