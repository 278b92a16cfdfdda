#pragma once

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

struct mosquitto;
struct mosquitto_message;

// A test's own MQTT client on libmosquitto's threaded loop, independent of
// the bridge's event-loop client: it records every message it receives and
// lets the test wait for one, every wait bounded.
class MqttTestClient
{
public:
    struct Message
    {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };
    using Match = std::function<bool(const Message &)>;

    explicit MqttTestClient(quint16 port);
    ~MqttTestClient();
    MqttTestClient(const MqttTestClient &) = delete;
    MqttTestClient &operator=(const MqttTestClient &) = delete;

    // Connects to 127.0.0.1:port and waits for the broker's acceptance.
    bool connectToBroker(int timeoutMs = 5000);
    // Subscribes at QoS 1 and waits for the broker's acknowledgement.
    bool subscribe(const QByteArray &pattern, int timeoutMs = 5000);
    // At QoS 1, waiting until the broker has it.
    bool publish(const QByteArray &topic, const QByteArray &payload, bool retain = false,
                 int timeoutMs = 5000);

    QList<Message> messages() const;
    QList<Message> messagesOn(const QByteArray &topic) const;
    void clear();
    // The first message received that matches, waiting up to timeoutMs.
    std::optional<Message> waitFor(const Match &match, int timeoutMs = 5000) const;
    std::optional<Message> waitFor(const QByteArray &topic, const QByteArray &payload, int timeoutMs = 5000) const;
    // Waits until count messages match; false when fewer came in time.
    bool waitForCount(const Match &match, int count, int timeoutMs) const;

    // Every retained message under pattern, as a fresh subscriber gets it:
    // collected until quietMs pass with nothing new (at most 10 s), less what
    // was cleared meanwhile.
    static QList<Message> retained(quint16 port, const QByteArray &pattern, int quietMs = 500);

private:
    static void onConnect(mosquitto *, void *self, int code);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onSubscribe(mosquitto *, void *self, int messageId, int, const int *);
    static void onPublish(mosquitto *, void *self, int messageId);
    bool waitForAck(int messageId, int timeoutMs);

    quint16 port;
    mosquitto *client = nullptr;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QList<Message> received;
    QList<int> acknowledged;
    int connectCode = -1;
};
