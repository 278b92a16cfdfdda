#include "mqttclient.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <cerrno>

namespace {

// libmosquitto's process-wide set-up, once, before the first client.
void initialiseLibrary()
{
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised);
}

// libmosquitto's sentences end in a full stop; ours go on after them.
QString clause(const char *sentence)
{
    QString words = QString::fromLocal8Bit(sentence);
    if (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    return words;
}

// libmosquitto's words for its code; the system's for a system error.
QString text(int code, int systemError = 0)
{
    if (code == MOSQ_ERR_ERRNO && systemError != 0)
        return qt_error_string(systemError);
    return clause(mosquitto_strerror(code));
}

} // namespace

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
{
    keepAliveTimer.setInterval(1000);
    connect(&keepAliveTimer, &QTimer::timeout, this, &MqttClient::keepAlive);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &MqttClient::connectNow);
    connectTimer.setSingleShot(true);
    connectTimer.setInterval(ConnectTimeoutMs);
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        lost(QStringLiteral("no answer from the broker within %1 s").arg(ConnectTimeoutMs / 1000));
    });
    finishTimer.setSingleShot(true);
    connect(&finishTimer, &QTimer::timeout, this, [this] {
        emit note(QStringLiteral("the broker did not acknowledge the last message in time"));
        disconnectNow();
    });
}

MqttClient::~MqttClient()
{
    dropSocket();
    if (client)
        mosquitto_destroy(client);
}

bool MqttClient::supportsTls()
{
#ifdef VANTREL_MOSQUITTO_WITHOUT_TLS
    return false;
#else
    return true;
#endif
}

QString MqttClient::brokerText() const
{
    const bool ipv6 = settings.host.contains(QLatin1Char(':'));
    return QStringLiteral("%1%2%3%4:%5")
            .arg(settings.tls ? QStringLiteral("mqtts://") : QString())
            .arg(ipv6 ? QStringLiteral("[") : QString(), settings.host,
                 ipv6 ? QStringLiteral("]") : QString())
            .arg(settings.port);
}

bool MqttClient::check(int code, const QString &what)
{
    if (code == MOSQ_ERR_SUCCESS)
        return true;
    emit note(QStringLiteral("%1: %2").arg(what, text(code)));
    return false;
}

bool MqttClient::start(const Settings &wanted, QString *error)
{
    initialiseLibrary();
    settings = wanted;
    client = mosquitto_new(settings.clientId.constData(), true, this);
    if (!client) {
        *error = QStringLiteral("libmosquitto could not make a client");
        return false;
    }
    auto refused = [error](int code, const QString &what) {
        if (code == MOSQ_ERR_SUCCESS)
            return false;
        *error = code == MOSQ_ERR_NOT_SUPPORTED
                ? QStringLiteral("%1: this build's libmosquitto has no TLS; give the broker as mqtt://").arg(what)
                : QStringLiteral("%1: %2").arg(what, text(code));
        return true;
    };
    if (refused(mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
                QStringLiteral("MQTT version")))
        return false;
    if (!settings.username.isEmpty()
        && refused(mosquitto_username_pw_set(client, settings.username.constData(),
                                             settings.password.isNull() ? nullptr : settings.password.constData()),
                   QStringLiteral("user name")))
        return false;
    if (!settings.willTopic.isEmpty()
        && refused(mosquitto_will_set(client, settings.willTopic.constData(), int(settings.willPayload.size()),
                                      settings.willPayload.constData(), 1, true),
                   QStringLiteral("last will")))
        return false;
    if (settings.tls) {
        if (!settings.caFile.isEmpty()) {
            if (!QFileInfo(settings.caFile).isReadable()) {
                *error = QStringLiteral("cannot read the CA file %1").arg(settings.caFile);
                return false;
            }
            if (refused(mosquitto_tls_set(client, QFile::encodeName(settings.caFile).constData(), nullptr,
                                          nullptr, nullptr, nullptr),
                        QStringLiteral("CA file %1").arg(settings.caFile)))
                return false;
        } else if (refused(mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1),
                           QStringLiteral("the system's CA certificates"))) {
            return false;
        }
    }
    mosquitto_connect_callback_set(client, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(client, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(client, &MqttClient::onMessage);
    mosquitto_publish_callback_set(client, &MqttClient::onPublish);
    keepAliveTimer.start();
    connectNow();
    return true;
}

void MqttClient::connectNow()
{
    if (state == State::Finishing || state == State::Finished)
        return;
    state = State::Connecting;
    const QByteArray host = settings.host.toUtf8();
    // Closes a connection still open from an attempt before.
    const int code = mosquitto_connect_async(client, host.constData(), settings.port, KeepAliveSeconds);
    const int systemError = errno;
    if (code != MOSQ_ERR_SUCCESS) {
        lost(text(code, systemError));
        return;
    }
    connectTimer.start();
    afterCall();
}

void MqttClient::scheduleRetry()
{
    if (state == State::Finishing || state == State::Finished)
        return;
    state = State::Waiting;
    retryTimer.start(retryMs);
    retryMs = qMin(retryMs * 2, LastRetryMs);
}

void MqttClient::lost(const QString &reason)
{
    if (state == State::Finishing || state == State::Finished) {
        end();
        return;
    }
    const bool wasConnected = state == State::Connected;
    connectTimer.stop();
    dropSocket();
    if (reason != lastProblem || wasConnected)
        emit note(QStringLiteral("broker %1: %2; trying again").arg(brokerText(), reason));
    lastProblem = reason;
    scheduleRetry();
}

void MqttClient::runLoop()
{
    // The library's own loop, without waiting: it also drives a TLS
    // handshake, which its separate read and write steps cannot.
    const int code = mosquitto_loop(client, 0, 1);
    const int systemError = errno;
    afterCall();
    // A failure that left the socket open (one that closes it reports itself).
    if (code != MOSQ_ERR_SUCCESS && code != MOSQ_ERR_NO_CONN && socket >= 0
        && (state == State::Connected || state == State::Connecting))
        lost(text(code, systemError));
}

void MqttClient::keepAlive()
{
    if (socket < 0)
        return;
    const int code = mosquitto_loop_misc(client);
    afterCall();
    if (code != MOSQ_ERR_SUCCESS && code != MOSQ_ERR_NO_CONN && socket >= 0
        && (state == State::Connected || state == State::Connecting))
        lost(text(code));
}

void MqttClient::afterCall()
{
    watchSocket();
    handleEvents();
}

void MqttClient::watchSocket()
{
    const int current = client ? mosquitto_socket(client) : -1;
    if (current != socket) {
        dropSocket();
        socket = current;
        if (socket >= 0) {
            readable = new QSocketNotifier(socket, QSocketNotifier::Read, this);
            connect(readable, &QSocketNotifier::activated, this, &MqttClient::runLoop);
            writable = new QSocketNotifier(socket, QSocketNotifier::Write, this);
            connect(writable, &QSocketNotifier::activated, this, &MqttClient::runLoop);
        }
    }
    if (writable)
        writable->setEnabled(mosquitto_want_write(client));
}

void MqttClient::dropSocket()
{
    // The library may already have closed the descriptor: the notifiers go
    // before anything else can be given its number.
    delete readable;
    readable = nullptr;
    delete writable;
    writable = nullptr;
    socket = -1;
}

void MqttClient::handleEvents()
{
    if (handling)
        return;
    handling = true;
    while (!events.empty()) {
        const Event event = std::move(events.front());
        events.pop_front();
        switch (event.kind) {
        case Event::Kind::Connected:
            connectTimer.stop();
            state = State::Connected;
            retryMs = FirstRetryMs;
            lastProblem.clear();
            emit note(QStringLiteral("connected to broker %1").arg(brokerText()));
            emit connected();
            break;
        case Event::Kind::Refused:
            lost(QStringLiteral("refused: %1").arg(clause(mosquitto_connack_string(event.code))));
            break;
        case Event::Kind::Disconnected:
            if (state == State::Finishing) {
                end();
            } else if (state == State::Connected || state == State::Connecting) {
                lost(text(event.code, event.systemError));
            }
            break;
        case Event::Kind::Message:
            emit messageReceived(event.topic, event.payload, event.retained);
            break;
        case Event::Kind::Published:
            if (state == State::Finishing && event.code == finishMessageId)
                disconnectNow();
            break;
        }
    }
    handling = false;
    // A socket the library closed without a word (a write that failed).
    if (socket < 0 && (state == State::Connected || state == State::Connecting) && mosquitto_socket(client) < 0)
        lost(QStringLiteral("connection closed"));
}

bool MqttClient::publish(const QByteArray &topic, const QByteArray &payload, bool retain, int qos)
{
    if (state != State::Connected)
        return false;
    const int code = mosquitto_publish(client, nullptr, topic.constData(), int(payload.size()),
                                       payload.constData(), qos, retain);
    afterCall();
    if (code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST)
        return false;
    return check(code, QStringLiteral("cannot publish to %1").arg(QString::fromUtf8(topic)));
}

bool MqttClient::subscribe(const QByteArray &pattern, int qos)
{
    if (state != State::Connected)
        return false;
    const int code = mosquitto_subscribe(client, nullptr, pattern.constData(), qos);
    afterCall();
    return check(code, QStringLiteral("cannot subscribe to %1").arg(QString::fromUtf8(pattern)));
}

void MqttClient::finish(const QByteArray &topic, const QByteArray &payload, int timeoutMs)
{
    retryTimer.stop();
    connectTimer.stop();
    if (state != State::Connected) {
        state = State::Finishing;
        end();
        return;
    }
    state = State::Finishing;
    const int code = mosquitto_publish(client, &finishMessageId, topic.constData(), int(payload.size()),
                                       payload.constData(), 1, true);
    if (!check(code, QStringLiteral("cannot publish to %1").arg(QString::fromUtf8(topic)))) {
        disconnectNow();
        return;
    }
    finishTimer.start(timeoutMs);
    afterCall();
}

void MqttClient::disconnectNow()
{
    finishTimer.stop();
    if (state == State::Finished)
        return;
    const int code = mosquitto_disconnect(client);
    afterCall();
    // Written at once on a connection that is up; otherwise there is nothing to wait for.
    if (code != MOSQ_ERR_SUCCESS || mosquitto_socket(client) < 0)
        end();
}

void MqttClient::end()
{
    if (state == State::Finished)
        return;
    state = State::Finished;
    finishTimer.stop();
    keepAliveTimer.stop();
    dropSocket();
    emit finished();
}

void MqttClient::onConnect(mosquitto *, void *self, int code)
{
    auto *client = static_cast<MqttClient *>(self);
    client->events.emplace_back(code == 0 ? Event::Kind::Connected : Event::Kind::Refused, code);
}

void MqttClient::onDisconnect(mosquitto *, void *self, int code)
{
    Event event(Event::Kind::Disconnected, code);
    event.systemError = errno;
    static_cast<MqttClient *>(self)->events.push_back(std::move(event));
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    Event event(Event::Kind::Message);
    event.topic = QByteArray(message->topic);
    event.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    event.retained = message->retain;
    static_cast<MqttClient *>(self)->events.push_back(std::move(event));
}

void MqttClient::onPublish(mosquitto *, void *self, int messageId)
{
    static_cast<MqttClient *>(self)->events.emplace_back(Event::Kind::Published, messageId);
}
