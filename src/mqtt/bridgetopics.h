#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The bridge's topic names and Home Assistant's discovery configs, as pure
// functions. A board NAME lives under BASE/NAME/...; the bridge itself under
// BASE/bridge/ID/status; its discovery configs under
// PREFIX/COMPONENT/vantrel_ID/NAME/config, so that one subscription finds
// every config this bridge left behind and no other bridge's.
namespace BridgeTopics {

constexpr int MaxNameLength = 64;

// What every availability topic carries, the bridge's own status (and its
// last will) included.
inline const QByteArray OnlinePayload = QByteArrayLiteral("online");
inline const QByteArray OfflinePayload = QByteArrayLiteral("offline");

// The levels under a board's name.
enum class Leaf { Led, LedSet, Availability, Command, Reply, Event };

// Home Assistant components the bridge announces a board as.
enum class Component { Switch, Event };

// Why a text cannot name a board: empty when it can. Names hold only
// [a-zA-Z0-9_-] (Home Assistant's rule for its ids, safe in any topic),
// and "bridge" and "unknown" are the bridge's own.
QString boardNameProblem(const QString &name);
// The same rule for the bridge's id, which has no reserved words.
QString idProblem(const QString &id);
// Why a text cannot be a topic base or discovery prefix: empty when it can.
// One or more levels split by '/', none empty, no wildcard, not '$' first.
QString baseProblem(const QString &base);

// Text made fit for a name: every other character as '_', cut to the
// longest name; fallback when nothing is left.
QString madeSafe(const QString &text, const QString &fallback);
// A discovered board's name: its address, and its port unless the default.
QString nameForAddress(quint32 ipv4, quint16 port);

QByteArray boardTopic(const QString &base, const QString &name, Leaf leaf);
// BASE/+/LEAF: every board's topic of that leaf.
QByteArray boardPattern(const QString &base, Leaf leaf);
QByteArray statusTopic(const QString &base, const QString &id);
QByteArray unknownEventTopic(const QString &base);

struct BoardTopic
{
    QString name;
    Leaf leaf;
};
// A topic of some board under base; nullopt for any other.
std::optional<BoardTopic> parseBoardTopic(const QString &base, const QByteArray &topic);

QByteArray configTopic(const QString &prefix, Component component, const QString &id, const QString &name);
// One pattern per component, matching this bridge's configs only.
QList<QByteArray> configPatterns(const QString &prefix, const QString &id);

struct ConfigTopic
{
    Component component;
    QString name;
};
std::optional<ConfigTopic> parseConfigTopic(const QString &prefix, const QString &id, const QByteArray &topic);

// What a discovery config says about one board.
struct Device
{
    QString base;
    QString prefix;
    QString id;
    QString name;
    QString version; // the bridge's
};

QByteArray configPayload(Component component, const Device &device);
QString uniqueId(Component component, const QString &base, const QString &name);

// The retained topics a config found on the broker names, for clearing
// once its board is gone: its LED state and the board's availability,
// never the bridge's status.
QList<QByteArray> retainedTopicsOf(const QByteArray &configPayload);

} // namespace BridgeTopics
