#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

// A libmosquitto client on the Qt event loop's own thread: its socket under
// QSocketNotifiers, its keep-alive on a timer, reconnecting with back-off
// whenever the connection drops. Nothing here blocks but the name lookup of
// each (re)connect, which libmosquitto does itself.
//
// What libmosquitto reports from inside its calls is kept and handed on
// once the call has returned, so a handler may publish or disconnect freely.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 1883;
    static constexpr quint16 DefaultTlsPort = 8883;
    static constexpr int KeepAliveSeconds = 30;
    // Back-off between connection attempts, doubling from the first to the last.
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 30000;
    // A connection that has not been accepted by then is given up and tried again.
    static constexpr int ConnectTimeoutMs = 10000;

    struct Settings
    {
        QString host = QStringLiteral("localhost");
        quint16 port = DefaultPort;
        bool tls = false;
        QString caFile; // empty with tls: the system's certificates
        QByteArray clientId;
        QByteArray username; // empty: none
        QByteArray password;
        QByteArray willTopic; // retained at QoS 1 when the connection is lost
        QByteArray willPayload;
    };

    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    // False where libmosquitto was built without TLS (the Windows build).
    static bool supportsTls();

    // Sets libmosquitto up and starts connecting; false, with *error, when a
    // setting is refused (a CA file that cannot be read, for instance).
    bool start(const Settings &settings, QString *error);

    bool isConnected() const { return state == State::Connected; }
    QString brokerText() const;

    // False when not connected or refused; a refusal is also noted.
    bool publish(const QByteArray &topic, const QByteArray &payload, bool retain, int qos = 0);
    bool subscribe(const QByteArray &pattern, int qos);

    // Publishes payload retained at QoS 1 and disconnects once the broker
    // has acknowledged it, or after timeoutMs; then finished(). At once
    // when not connected.
    void finish(const QByteArray &topic, const QByteArray &payload, int timeoutMs);

signals:
    void connected();
    void messageReceived(const QByteArray &topic, const QByteArray &payload, bool retained);
    void note(const QString &message);
    void finished();

private:
    enum class State { Idle, Connecting, Connected, Waiting, Finishing, Finished };

    struct Event
    {
        enum class Kind { Connected, Refused, Disconnected, Message, Published };

        explicit Event(Kind kind, int code = 0) : kind(kind), code(code) {}

        Kind kind;
        int code = 0;
        int systemError = 0;
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };

    static void onConnect(mosquitto *, void *self, int code);
    static void onDisconnect(mosquitto *, void *self, int code);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onPublish(mosquitto *, void *self, int messageId);

    void connectNow();
    void scheduleRetry();
    void runLoop();
    void keepAlive();
    void afterCall();
    void watchSocket();
    void dropSocket();
    void handleEvents();
    void lost(const QString &reason);
    void disconnectNow();
    void end();
    bool check(int code, const QString &what);

    mosquitto *client = nullptr;
    Settings settings;
    State state = State::Idle;
    int socket = -1;
    QSocketNotifier *readable = nullptr;
    QSocketNotifier *writable = nullptr;
    QTimer keepAliveTimer;
    QTimer retryTimer;
    QTimer connectTimer;
    QTimer finishTimer;
    int retryMs = FirstRetryMs;
    int finishMessageId = -1;
    QString lastProblem; // the last reason noted, so a repeated one is noted once
    std::deque<Event> events;
    bool handling = false;
};
