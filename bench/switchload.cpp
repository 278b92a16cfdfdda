#include "switchload.h"

#include <mosquitto.h>

#include <thread>

SwitchLoad::SwitchLoad(quint16 brokerPort, Topic commandTopic, Topic stateTopic, const QByteArray &subscription)
    : commandTopic(std::move(commandTopic)),
      stateTopic(std::move(stateTopic))
{
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised);
    client = mosquitto_new(nullptr, true, this);
    if (!client)
        return;
    mosquitto_message_callback_set(client, &SwitchLoad::onMessage);
    mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int code) {
        auto *load = static_cast<SwitchLoad *>(self);
        std::lock_guard<std::mutex> lock(load->mutex);
        load->ready = code == 0;
        load->changed.notify_all();
    });
    if (mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS
        || mosquitto_connect_async(client, "127.0.0.1", brokerPort, 60) != MOSQ_ERR_SUCCESS)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [this] { return ready; });
    lock.unlock();
    ready = ready && mosquitto_subscribe(client, nullptr, subscription.constData(), 0) == MOSQ_ERR_SUCCESS;
    // The retained states the subscription brings are not answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

SwitchLoad::~SwitchLoad()
{
    if (!client)
        return;
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, true);
    mosquitto_destroy(client);
}

QByteArray SwitchLoad::payloadFor(int key) const
{
    return switches[size_t(key)] % 2 ? QByteArrayLiteral("OFF") : QByteArrayLiteral("ON");
}

QList<double> SwitchLoad::oneByOne(int keys, int count, int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        prepare(keys);
        pipelining = false;
    }
    QList<double> times;
    for (int i = 0; i < count; ++i) {
        const int key = int((i * 7919LL) % keys);
        std::unique_lock<std::mutex> lock(mutex);
        outstanding[size_t(key)] = true;
        const QByteArray payload = payloadFor(key);
        const QByteArray topic = commandTopic(key);
        const auto started = Clock::now();
        lock.unlock();
        mosquitto_publish(client, nullptr, topic.constData(), int(payload.size()), payload.constData(), 0, false);
        lock.lock();
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !outstanding[size_t(key)]; }))
            break;
        times.append(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    return times;
}

double SwitchLoad::pipelined(int keys, int count, int inFlight, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    prepare(keys);
    idleKeys.clear();
    for (int key = keys - 1; key >= 0; --key)
        idleKeys.push_back(key);
    answered = 0;
    sent = 0;
    wanted = count;
    pipelining = true;
    const auto started = Clock::now();
    for (int i = 0; i < inFlight && !idleKeys.empty(); ++i) {
        const int key = idleKeys.back();
        idleKeys.pop_back();
        publishNext(key);
    }
    const bool done = changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answered >= wanted; });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    pipelining = false;
    return done ? answered / seconds : 0;
}

// With the mutex held.
void SwitchLoad::prepare(int keys)
{
    keysByStateTopic.clear();
    for (int key = 0; key < keys; ++key)
        keysByStateTopic.insert(stateTopic(key), key);
    switches.assign(size_t(keys), 0);
    outstanding.assign(size_t(keys), false);
}

// With the mutex held.
void SwitchLoad::publishNext(int key)
{
    outstanding[size_t(key)] = true;
    ++sent;
    const QByteArray payload = payloadFor(key);
    const QByteArray topic = commandTopic(key);
    mosquitto_publish(client, nullptr, topic.constData(), int(payload.size()), payload.constData(), 0, false);
}

void SwitchLoad::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *load = static_cast<SwitchLoad *>(self);
    const QByteArray topic(message->topic);
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    std::lock_guard<std::mutex> lock(load->mutex);
    const int key = load->keysByStateTopic.value(topic, -1);
    if (key < 0 || !load->outstanding[size_t(key)] || load->payloadFor(key) != payload)
        return;
    load->outstanding[size_t(key)] = false;
    ++load->switches[size_t(key)];
    if (!load->pipelining) {
        load->changed.notify_all();
        return;
    }
    ++load->answered;
    if (load->sent < load->wanted)
        load->publishNext(key);
    else if (load->answered >= load->wanted)
        load->changed.notify_all();
}
