#include "bridgetopics.h"

#include "hosttext.h"
#include "udp_routines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString BridgeLevel = QStringLiteral("bridge");
const QString UnknownLevel = QStringLiteral("unknown");
const QString NodePrefix = QStringLiteral("vantrel_");
const QString Model = QStringLiteral("WIZ200");
// Only a button press (command 1 from the board) is an event; any other
// command on the event topic renders as an empty object, which the event
// entity ignores.
const QString PressTemplate = QStringLiteral(
        "{% if value_json.frame and value_json.command == 1 %}{\"event_type\": \"press\"}"
        "{% else %}{}{% endif %}");

bool isSafeCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
}

QString safeNameProblem(const QString &name, const QString &what)
{
    if (name.isEmpty())
        return QStringLiteral("%1 is empty").arg(what);
    if (name.size() > BridgeTopics::MaxNameLength)
        return QStringLiteral("%1 \"%2\" is longer than %3 characters").arg(what, name).arg(BridgeTopics::MaxNameLength);
    for (const QChar c : name) {
        if (!isSafeCharacter(c)) {
            const QString shown = c.isSpace() ? QStringLiteral("a blank") : QStringLiteral("\"%1\"").arg(c);
            return QStringLiteral("%1 \"%2\" holds %3: only letters a-z and A-Z, digits, \"_\" and \"-\" "
                                  "are allowed").arg(what, name, shown);
        }
    }
    return QString();
}

QString leafText(BridgeTopics::Leaf leaf)
{
    switch (leaf) {
    case BridgeTopics::Leaf::Led:
        return QStringLiteral("led");
    case BridgeTopics::Leaf::LedSet:
        return QStringLiteral("led/set");
    case BridgeTopics::Leaf::Availability:
        return QStringLiteral("availability");
    case BridgeTopics::Leaf::Command:
        return QStringLiteral("command");
    case BridgeTopics::Leaf::Reply:
        return QStringLiteral("reply");
    case BridgeTopics::Leaf::Event:
        return QStringLiteral("event");
    }
    return QString();
}

QString componentText(BridgeTopics::Component component)
{
    return component == BridgeTopics::Component::Switch ? QStringLiteral("switch") : QStringLiteral("event");
}

QString topicText(const QByteArray &topic)
{
    return QString::fromUtf8(topic);
}

} // namespace

namespace BridgeTopics {

QString boardNameProblem(const QString &name)
{
    const QString problem = safeNameProblem(name, QStringLiteral("the board name"));
    if (!problem.isEmpty())
        return problem;
    if (name == BridgeLevel || name == UnknownLevel)
        return QStringLiteral("the board name \"%1\" is the bridge's own topic level").arg(name);
    return QString();
}

QString idProblem(const QString &id)
{
    return safeNameProblem(id, QStringLiteral("the bridge id"));
}

QString baseProblem(const QString &base)
{
    if (base.isEmpty())
        return QStringLiteral("is empty");
    if (base.startsWith(QLatin1Char('$')))
        return QStringLiteral("\"%1\" starts with \"$\", which brokers keep for themselves").arg(base);
    if (base.contains(QLatin1Char('+')) || base.contains(QLatin1Char('#')) || base.contains(QChar(0)))
        return QStringLiteral("\"%1\" holds a wildcard").arg(base);
    for (const QString &level : base.split(QLatin1Char('/'))) {
        if (level.isEmpty())
            return QStringLiteral("\"%1\" has an empty level").arg(base);
    }
    return QString();
}

QString madeSafe(const QString &text, const QString &fallback)
{
    QString safe = text.left(MaxNameLength);
    for (QChar &c : safe) {
        if (!isSafeCharacter(c))
            c = QLatin1Char('_');
    }
    return safe.isEmpty() ? fallback : safe;
}

QString nameForAddress(quint32 ipv4, quint16 port)
{
    QString name = QString::fromLatin1(dottedDecimalText(ipv4)).replace(QLatin1Char('.'), QLatin1Char('_'));
    if (port != DefaultPort::Board)
        name += QLatin1Char('_') + QString::number(port);
    return name;
}

QByteArray boardTopic(const QString &base, const QString &name, Leaf leaf)
{
    return (base + QLatin1Char('/') + name + QLatin1Char('/') + leafText(leaf)).toUtf8();
}

QByteArray boardPattern(const QString &base, Leaf leaf)
{
    return boardTopic(base, QStringLiteral("+"), leaf);
}

QByteArray statusTopic(const QString &base, const QString &id)
{
    return (base + QLatin1Char('/') + BridgeLevel + QLatin1Char('/') + id + QStringLiteral("/status")).toUtf8();
}

QByteArray unknownEventTopic(const QString &base)
{
    return boardTopic(base, UnknownLevel, Leaf::Event);
}

std::optional<BoardTopic> parseBoardTopic(const QString &base, const QByteArray &topic)
{
    const QString text = topicText(topic);
    const QString head = base + QLatin1Char('/');
    if (!text.startsWith(head))
        return std::nullopt;
    const QString rest = text.mid(head.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return std::nullopt;
    const QString name = rest.left(slash);
    const QString leaf = rest.mid(slash + 1);
    for (Leaf candidate : { Leaf::Led, Leaf::LedSet, Leaf::Availability, Leaf::Command, Leaf::Reply, Leaf::Event }) {
        if (leaf == leafText(candidate))
            return BoardTopic { name, candidate };
    }
    return std::nullopt;
}

QByteArray configTopic(const QString &prefix, Component component, const QString &id, const QString &name)
{
    return (prefix + QLatin1Char('/') + componentText(component) + QLatin1Char('/') + NodePrefix + id
            + QLatin1Char('/') + name + QStringLiteral("/config"))
            .toUtf8();
}

QList<QByteArray> configPatterns(const QString &prefix, const QString &id)
{
    return { configTopic(prefix, Component::Switch, id, QStringLiteral("+")),
             configTopic(prefix, Component::Event, id, QStringLiteral("+")) };
}

std::optional<ConfigTopic> parseConfigTopic(const QString &prefix, const QString &id, const QByteArray &topic)
{
    const QStringList levels = topicText(topic).split(QLatin1Char('/'));
    const QStringList prefixLevels = prefix.split(QLatin1Char('/'));
    const qsizetype n = prefixLevels.size();
    if (levels.size() != n + 4 || levels.mid(0, n) != prefixLevels || levels.at(n + 1) != NodePrefix + id
        || levels.at(n + 3) != QLatin1String("config"))
        return std::nullopt;
    for (Component component : { Component::Switch, Component::Event }) {
        if (levels.at(n) == componentText(component) && !levels.at(n + 2).isEmpty())
            return ConfigTopic { component, levels.at(n + 2) };
    }
    return std::nullopt;
}

QString uniqueId(Component component, const QString &base, const QString &name)
{
    return madeSafe(base, QString()) + QLatin1Char('_') + name
            + (component == Component::Switch ? QStringLiteral("_led") : QStringLiteral("_button"));
}

QByteArray configPayload(Component component, const Device &device)
{
    QJsonObject deviceBlock;
    deviceBlock.insert(QStringLiteral("identifiers"),
                       QJsonArray { madeSafe(device.base, QString()) + QLatin1Char('_') + device.name });
    deviceBlock.insert(QStringLiteral("name"), device.name);
    deviceBlock.insert(QStringLiteral("model"), Model);
    deviceBlock.insert(QStringLiteral("sw_version"), device.version);

    // Unavailable when the board stops answering or the bridge is gone.
    QJsonArray availability;
    availability.append(QJsonObject {
            { QStringLiteral("topic"), topicText(boardTopic(device.base, device.name, Leaf::Availability)) } });
    availability.append(QJsonObject { { QStringLiteral("topic"), topicText(statusTopic(device.base, device.id)) } });

    QJsonObject config;
    config.insert(QStringLiteral("unique_id"), uniqueId(component, device.base, device.name));
    config.insert(QStringLiteral("device"), deviceBlock);
    config.insert(QStringLiteral("availability"), availability);
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    config.insert(QStringLiteral("payload_available"), QString::fromLatin1(OnlinePayload));
    config.insert(QStringLiteral("payload_not_available"), QString::fromLatin1(OfflinePayload));
    if (component == Component::Switch) {
        config.insert(QStringLiteral("name"), QStringLiteral("LED"));
        config.insert(QStringLiteral("command_topic"), topicText(boardTopic(device.base, device.name, Leaf::LedSet)));
        config.insert(QStringLiteral("state_topic"), topicText(boardTopic(device.base, device.name, Leaf::Led)));
        config.insert(QStringLiteral("payload_on"), QString::fromLatin1(ReplyText::On));
        config.insert(QStringLiteral("payload_off"), QString::fromLatin1(ReplyText::Off));
        config.insert(QStringLiteral("state_on"), QString::fromLatin1(ReplyText::On));
        config.insert(QStringLiteral("state_off"), QString::fromLatin1(ReplyText::Off));
        config.insert(QStringLiteral("optimistic"), false);
        config.insert(QStringLiteral("retain"), false);
    } else {
        config.insert(QStringLiteral("name"), QStringLiteral("Button"));
        config.insert(QStringLiteral("state_topic"), topicText(boardTopic(device.base, device.name, Leaf::Event)));
        config.insert(QStringLiteral("event_types"), QJsonArray { QStringLiteral("press") });
        config.insert(QStringLiteral("device_class"), QStringLiteral("button"));
        config.insert(QStringLiteral("value_template"), PressTemplate);
    }
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QList<QByteArray> retainedTopicsOf(const QByteArray &configPayload)
{
    const QJsonObject config = QJsonDocument::fromJson(configPayload).object();
    QList<QByteArray> topics;
    const QString ledLeaf = QLatin1Char('/') + leafText(Leaf::Led);
    const QString availabilityLeaf = QLatin1Char('/') + leafText(Leaf::Availability);
    const QString state = config.value(QStringLiteral("state_topic")).toString();
    if (state.endsWith(ledLeaf))
        topics.append(state.toUtf8());
    for (const QJsonValue &entry : config.value(QStringLiteral("availability")).toArray()) {
        const QString topic = entry.toObject().value(QStringLiteral("topic")).toString();
        if (topic.endsWith(availabilityLeaf))
            topics.append(topic.toUtf8());
    }
    return topics;
}

} // namespace BridgeTopics
