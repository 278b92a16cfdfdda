#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A network that exists only for this test process. The process itself moves
// into a namespace of its own, the tool's side; a veth pair joins it to a
// second namespace, the board's side:
//
//   board side  192.0.2.2/24, 192.0.2.3/24 (vboard) --veth-- (vtool) 192.0.2.1/24  this process
//
// Nothing else is reachable from either side: no other link, no default route.
class TestNetwork
{
public:
    static constexpr quint32 ToolIp = 0xc0000201;
    static constexpr quint32 BoardIp = 0xc0000202;
    static constexpr quint32 OtherPeerIp = 0xc0000203;
    static inline const QString ToolLink = QStringLiteral("vtool");
    static inline const QString Prefix = QStringLiteral("/24");

    TestNetwork() = default;
    ~TestNetwork();
    TestNetwork(const TestNetwork &) = delete;
    TestNetwork &operator=(const TestNetwork &) = delete;

    // Moves this process into a network namespace of its own. Call it before
    // any thread starts: threads take the namespace of the one that starts
    // them. False, with the reason, where namespaces cannot be made.
    static bool isolate(QString *why);
    // Makes the board's side and the link to it.
    bool setUp(QString *why);

    // Runs a program (ip, nft) in this process's namespace, from any thread.
    // False, with the command and its output, when it fails.
    static bool run(const QStringList &command, QString *output = nullptr);
    // Runs work on a thread of the board's side: sockets made there live there.
    void onBoardSide(const std::function<void()> &work) const;

    static QString dotted(quint32 ipv4);

private:
    int boardNamespace = -1;
};
