#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// An MQTT client that switches things and times the answers: it publishes
// a payload to a key's command topic and waits for the same payload on the
// key's state topic, on libmosquitto's own thread. For the bridge the keys
// are boards (BASE/bN/led/set, answered on BASE/bN/led); for the broker's
// own reference one topic is both, so the broker answers itself.
class SwitchLoad
{
public:
    using Topic = std::function<QByteArray(int key)>;

    SwitchLoad(quint16 brokerPort, Topic commandTopic, Topic stateTopic, const QByteArray &subscription);
    ~SwitchLoad();
    SwitchLoad(const SwitchLoad &) = delete;
    SwitchLoad &operator=(const SwitchLoad &) = delete;

    bool isReady() const { return ready; }

    // One switch at a time, count of them across keys: each one's time in
    // µs, from the publish to the state; fewer when one is not answered in
    // timeoutMs.
    QList<double> oneByOne(int keys, int count, int timeoutMs);
    // inFlight switches at once on distinct keys until count are answered:
    // answered switches a second; 0 when the run did not end in timeoutMs.
    double pipelined(int keys, int count, int inFlight, int timeoutMs);

private:
    using Clock = std::chrono::steady_clock;

    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    void publishNext(int key);
    QByteArray payloadFor(int key) const;
    void prepare(int keys);

    Topic commandTopic;
    Topic stateTopic;
    mosquitto *client = nullptr;
    bool ready = false;
    std::mutex mutex;
    std::condition_variable changed;
    QHash<QByteArray, int> keysByStateTopic;
    std::vector<int> switches;    // per key, how often it was switched
    std::vector<bool> outstanding;
    std::vector<int> idleKeys;
    int answered = 0;
    int wanted = 0;
    int sent = 0;
    bool pipelining = false;
};
