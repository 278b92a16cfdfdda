/*
 * Gives the process a private network and starts commands and callbacks on either end of it.
 * isolate must succeed before setUp, which builds the tool's end in whatever namespace its caller
 * is in. setUp leaves a descriptor in boardNamespace, which onBoardSide enters and the destructor
 * closes. A command lands on the board's end when run is called inside onBoardSide.
 */
#include "testnetwork.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The links in the calling thread's namespace.
QStringList linkNames()
{
    QStringList names;
    // The array ends at an entry with index 0. If the call fails the list stays empty, which
    // isolate then rejects.
    if (struct if_nameindex *links = ::if_nameindex()) {
        for (struct if_nameindex *link = links; link->if_index != 0; ++link)
            names.append(QString::fromLocal8Bit(link->if_name));
        ::if_freenameindex(links);
    }
    return names;
}

} // namespace

TestNetwork::~TestNetwork()
{
    // The board's side, and with it the veth pair, ends with its last
    // reference; sockets made there hold one too.
    if (boardNamespace >= 0)
        ::close(boardNamespace);
}

QString TestNetwork::dotted(quint32 ipv4)
{
    // The highest byte comes first: 0xc0000201 splits into 0xc0, 0x00, 0x02 and 0x01, giving
    // 192.0.2.1.
    return QStringLiteral("%1.%2.%3.%4")
            .arg(ipv4 >> 24).arg((ipv4 >> 16) & 0xff).arg((ipv4 >> 8) & 0xff).arg(ipv4 & 0xff);
}

bool TestNetwork::isolate(QString *why)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        *why = QStringLiteral("cannot make a network namespace (%1; needs root, as CI runs)")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QStringList links = linkNames();
    if (links != QStringList { QStringLiteral("lo") }) {
        *why = QStringLiteral("the new network namespace holds links %1").arg(links.join(QLatin1Char(' ')));
        return false;
    }
    return true;
}

bool TestNetwork::setUp(QString *why)
{
    // A thread leaves for a fresh namespace; the descriptor keeps that
    // namespace after the thread has ended.
    std::thread([this] {
        // thread-self matters here: /proc/self would name the main thread's namespace, which this
        // unshare leaves unchanged.
        if (::unshare(CLONE_NEWNET) == 0)
            boardNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    if (boardNamespace < 0) {
        *why = QStringLiteral("cannot make the board's namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The path carries this process's pid because ip opens it from a process of its own, where
    // /proc/self would mean ip.
    const QString boardSide = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(boardNamespace);
    const QString tool = dotted(ToolIp) + Prefix;
    const QList<QStringList> toolSide {
        { "ip", "link", "set", "lo", "up" },
        { "ip", "link", "add", ToolLink, "type", "veth", "peer", "name", "vboard", "netns", boardSide },
        { "ip", "addr", "add", tool, "dev", ToolLink },
        { "ip", "link", "set", ToolLink, "up" },
    };
    for (const QStringList &command : toolSide) {
        if (!run(command, why))
            return false;
    }
    bool boardReady = true;
    // The first failure turns boardReady false, so later commands are skipped and why keeps that
    // failure's text.
    onBoardSide([&] {
        for (const quint32 address : { BoardIp, OtherPeerIp })
            boardReady = boardReady && run({ "ip", "addr", "add", dotted(address) + Prefix, "dev", "vboard" }, why);
        boardReady = boardReady && run({ "ip", "link", "set", "vboard", "up" }, why);
    });
    return boardReady;
}

void TestNetwork::onBoardSide(const std::function<void()> &work) const
{
    // setns moves only the thread that calls it, so the caller stays in its own namespace. The
    // join lets work capture the caller's locals by reference.
    std::thread([&] {
        if (::setns(boardNamespace, CLONE_NEWNET) == 0)
            work();
        else
            qFatal("cannot enter the board's namespace: %s", std::strerror(errno));
    }).join();
}

bool TestNetwork::run(const QStringList &command, QString *output)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    // Owns the bytes that argv points into, so it must stay unchanged until the spawn.
    std::vector<QByteArray> arguments;
    for (const QString &argument : command)
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child is started from the calling thread and takes its namespace.
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    QByteArray text;
    char chunk[512];
    // The read returns 0 only when no write end is open, hence the close above. Draining before
    // waitpid keeps a child with much output from blocking on a full pipe.
    for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            text.append(chunk, got);
        else if (errno != EINTR)
            break;
    }
    ::close(pipe[0]);
    int status = 0;
    if (spawned == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // After a failed spawn status is still 0, which would pass for a clean exit, so spawned is
    // tested too. Death by a signal counts as failure.
    const bool ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (output && !ok) {
        *output = command.join(QLatin1Char(' ')) + QStringLiteral(": ")
                + (spawned ? QString::fromLocal8Bit(std::strerror(spawned)) : QString::fromLocal8Bit(text).trimmed());
    }
    return ok;
}
