#pragma once

#include "boardprocess.h"
#include "fakeboard.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <memory>

constexpr quint32 BoardAddress = 0x7f000002; // 127.0.0.2: the tests' first board
constexpr quint32 BridgeAddress = 0x7f000001; // what the bridges bind
constexpr int WaitMs = 5000;

// Why a test case is skipped where Debian's mosquitto is missing.
inline const char NoBroker[] = "Debian's mosquitto is not installed (apt-get install mosquitto): no broker to test against";

// A broker of the test's own and a client that sees everything under vantrel/.
struct BrokerRig
{
    MosquittoBroker broker;
    std::unique_ptr<MqttTestClient> client;

    bool start();
};

// A board that answers as the simulator does (11 "ON"/"OFF" sets its LED
// and is answered with it, anything else 255 "ACK"), and that the test can
// make silent, answer from a port other than its own, or answer one command
// only after lateMs.
struct BoardBehaviour
{
    std::atomic<bool> silent { false };
    std::atomic<bool> fromOtherPort { false };
    std::atomic<bool> led { false };
    std::atomic<int> lateCommand { -1 };
    std::atomic<int> lateMs { 0 };

    FakeBoard::Responder responder();
};

// vantrel-cli bridge as a process, with the options every test gives it.
class BridgeProcess : public BoardProcess
{
public:
    static constexpr int PollMs = 300;
    static constexpr int TimeoutMs = 100;

    BridgeProcess(quint16 brokerPort, const QString &id, const QStringList &boards,
                  const QStringList &extra = QStringList());

    // Waits until the bridge's status is online on the broker, which it
    // publishes once its subscriptions are made; returns its answering port.
    quint16 waitUntilOnline(const MqttTestClient &client, int timeoutMs = 10000);
    bool signal(int signalNumber);

    const QString id;
};

// vantrel/SUFFIX
QByteArray topic(const QString &suffix);
QList<QByteArray> hex(const QList<QByteArray> &datagrams);
// "NAME=127.0.0.x:PORT" for a bridge's --board.
QString boardOption(const QString &name, quint32 ipv4, quint16 port);
// A poll as the bridge sends it: command 200 "Hi Quirnel".
bool isPoll(const QByteArray &datagram);
QList<QByteArray> withoutPolls(const QList<QByteArray> &datagrams);
