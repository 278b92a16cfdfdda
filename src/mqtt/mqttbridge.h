#pragma once

#include "boardexchanges.h"
#include "datagramsocket.h"
#include "discoveryrounds.h"
#include "pollschedule.h"
#include "udp_routines.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class MqttClient;

// The bridge between many boards and an MQTT broker: polls every board,
// turns the broker's led/set and command messages into exchanges, answers
// the boards' own commands as the window does and publishes what comes of
// it all, with Home Assistant's discovery configs, after every (re)connect.
class MqttBridge : public QObject
{
    Q_OBJECT

public:
    // Missed exchanges in a row that make a board offline: with a time-out
    // shorter than the poll, the second comes within three polls.
    static constexpr int MissesForOffline = 2;
    // How long the last "offline" may take to reach the broker at the end.
    static constexpr int FinishTimeoutMs = 3000;

    struct Settings
    {
        QString base = QStringLiteral("vantrel");
        QString prefix = QStringLiteral("homeassistant");
        QString id;
        QString version;
        quint16 answerPort = DefaultPort::Listener; // 0: any free port
        quint32 bindIpv4 = 0; // the bridge's own address for the boards; 0: every one
        int pollMs = 5000;
        int timeoutMs = 500;
    };

    MqttBridge(const Settings &settings, MqttClient &mqtt, QObject *parent = nullptr);

    // Opens the answering port and the exchange socket; false, with *error,
    // when either cannot be had.
    bool start(QString *error);
    // Adds a board (also while running); false, with *error, for a name or
    // an address and port that is taken.
    bool addBoard(const QString &name, quint32 ipv4, quint16 port, QString *error);

    // Looks for boards now and every so often; each found that is no
    // board yet joins as nameForAddress() names it.
    void discover(const DiscoveryRounds::Settings &discovery);

    // Publishes "offline" on the bridge's status and disconnects; finished() follows.
    void stop();

signals:
    void note(const QString &message);
    void finished();

private:
    enum class Availability : quint8 { Unknown, Online, Offline };

    struct Board
    {
        QString name;
        std::optional<bool> led;
        Availability availability = Availability::Unknown;
        quint8 misses = 0;
    };

    void connected();
    void messageReceived(const QByteArray &topic, const QByteArray &payload, bool retained);
    void ledSetReceived(int board, const QByteArray &topic, const QByteArray &payload);
    void commandReceived(int board, const QByteArray &topic, const QByteArray &payload);
    void configFound(const QString &name, const QByteArray &topic, const QByteArray &payload);
    void submit(int board, BoardExchanges::Request request, const QByteArray &topic);

    void prepare(int board, BoardExchanges::Request &request);
    void finish(int board, const BoardExchanges::Request &request, const BoardExchanges::Result &result);
    void boardCommand(const QByteArray &data, quint32 ipv4, quint16 port);
    int senderBoard(quint32 ipv4, quint16 port) const;

    void seen(int board);
    void missed(int board);
    void poll(int board);

    void discovered(quint32 ipv4, quint16 port);

    void publishBoard(int board);
    void publishLed(int board);
    void publishAvailability(int board);
    bool publish(const QByteArray &topic, const QByteArray &payload, bool retain);
    QString boardText(int board) const;
    QString peerText(int board) const;

    const Settings settings;
    MqttClient &mqtt;
    BoardExchanges exchanges;
    DatagramSocket answering;
    PollSchedule polls;
    std::vector<Board> boards;
    QHash<QString, int> boardsByName;
    // Boards by address alone; -1 where several share one.
    QHash<quint32, int> boardsByAddress;
    QByteArray statusTopic;
    // The LED the window would keep, for senders that are no known board.
    bool unknownLed = false;
    QSet<QString> cleared; // boards whose configs were removed this connection
    DiscoveryRounds discovery;
    int foundThisRound = 0;
    bool stopping = false;
};
