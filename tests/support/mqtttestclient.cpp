#include "mqtttestclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <mosquitto.h>

#include <atomic>
#include <chrono>

namespace {

QByteArray uniqueClientId()
{
    static std::atomic<int> next { 0 };
    return QByteArrayLiteral("vantrel-test-") + QByteArray::number(QCoreApplication::applicationPid()) + '-'
            + QByteArray::number(++next);
}

} // namespace

MqttTestClient::MqttTestClient(quint16 port)
    : port(port)
{
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised);
    client = mosquitto_new(uniqueClientId().constData(), true, this);
    if (!client)
        return;
    mosquitto_connect_callback_set(client, &MqttTestClient::onConnect);
    mosquitto_message_callback_set(client, &MqttTestClient::onMessage);
    mosquitto_subscribe_callback_set(client, &MqttTestClient::onSubscribe);
    mosquitto_publish_callback_set(client, &MqttTestClient::onPublish);
}

MqttTestClient::~MqttTestClient()
{
    if (!client)
        return;
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, true);
    mosquitto_destroy(client);
}

bool MqttTestClient::connectToBroker(int timeoutMs)
{
    if (!client || mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS
        || mosquitto_connect_async(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return connectCode >= 0; });
    return connectCode == 0;
}

bool MqttTestClient::subscribe(const QByteArray &pattern, int timeoutMs)
{
    int messageId = 0;
    return mosquitto_subscribe(client, &messageId, pattern.constData(), 1) == MOSQ_ERR_SUCCESS
            && waitForAck(messageId, timeoutMs);
}

bool MqttTestClient::publish(const QByteArray &topic, const QByteArray &payload, bool retain, int timeoutMs)
{
    int messageId = 0;
    return mosquitto_publish(client, &messageId, topic.constData(), int(payload.size()), payload.constData(), 1,
                             retain)
            == MOSQ_ERR_SUCCESS
            && waitForAck(messageId, timeoutMs);
}

bool MqttTestClient::waitForAck(int messageId, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return acknowledged.contains(messageId); });
}

QList<MqttTestClient::Message> MqttTestClient::messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

QList<MqttTestClient::Message> MqttTestClient::messagesOn(const QByteArray &topic) const
{
    QList<Message> on;
    for (const Message &message : messages()) {
        if (message.topic == topic)
            on.append(message);
    }
    return on;
}

void MqttTestClient::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    received.clear();
}

std::optional<MqttTestClient::Message> MqttTestClient::waitFor(const Match &match, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    std::optional<Message> found;
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Message &message : received) {
            if (match(message)) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<MqttTestClient::Message> MqttTestClient::waitFor(const QByteArray &topic, const QByteArray &payload,
                                                               int timeoutMs) const
{
    return waitFor([&](const Message &message) { return message.topic == topic && message.payload == payload; },
                   timeoutMs);
}

bool MqttTestClient::waitForCount(const Match &match, int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int matching = 0;
        for (const Message &message : received)
            matching += match(message) ? 1 : 0;
        return matching >= count;
    });
}

QList<MqttTestClient::Message> MqttTestClient::retained(quint16 port, const QByteArray &pattern, int quietMs)
{
    MqttTestClient fresh(port);
    if (!fresh.connectToBroker() || !fresh.subscribe(pattern))
        return {};
    // Bounded: a publisher that never goes quiet must not hold the test.
    constexpr int LimitMs = 10000;
    const QDeadlineTimer limit(LimitMs);
    qsizetype seen = -1;
    while (fresh.messages().size() != seen) {
        if (limit.hasExpired()) {
            qWarning("retained(%s): still new messages after %d ms", pattern.constData(), LimitMs);
            break;
        }
        seen = fresh.messages().size();
        QThread::msleep(quietMs);
    }
    // A clear that comes while collecting is delivered as a live message,
    // without the retain flag: it still removes what was retained.
    QList<Message> retainedOnly;
    for (const Message &message : fresh.messages()) {
        if (!message.retained && !message.payload.isEmpty())
            continue;
        retainedOnly.removeIf([&](const Message &held) { return held.topic == message.topic; });
        if (!message.payload.isEmpty())
            retainedOnly.append(message);
    }
    return retainedOnly;
}

void MqttTestClient::onConnect(mosquitto *, void *self, int code)
{
    auto *client = static_cast<MqttTestClient *>(self);
    std::lock_guard<std::mutex> lock(client->mutex);
    client->connectCode = code;
    client->changed.notify_all();
}

void MqttTestClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MqttTestClient *>(self);
    std::lock_guard<std::mutex> lock(client->mutex);
    client->received.append({ QByteArray(message->topic),
                              QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                              message->retain });
    client->changed.notify_all();
}

void MqttTestClient::onSubscribe(mosquitto *, void *self, int messageId, int, const int *)
{
    auto *client = static_cast<MqttTestClient *>(self);
    std::lock_guard<std::mutex> lock(client->mutex);
    client->acknowledged.append(messageId);
    client->changed.notify_all();
}

void MqttTestClient::onPublish(mosquitto *, void *self, int messageId)
{
    onSubscribe(nullptr, self, messageId, 0, nullptr);
}
