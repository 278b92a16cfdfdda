#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's mosquitto as a broker of the test's own: in the foreground, on
// a free port of 127.0.0.1, anonymous clients allowed, nothing persisted,
// ended by its process id. No system service is involved.
class MosquittoBroker
{
public:
    static constexpr int StartWaitMs = 5000;

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // The broker program, or empty when the package is not installed.
    static QString program();

    // Starts on port (0: a free one picked now) and waits until it accepts
    // connections; false, with errorString(), when it does not. Extra
    // lines go into the listener's config (TLS files, passwords); a broker
    // started as root then keeps root's rights to read them.
    bool start(quint16 port = 0, const QString &extraConfig = QString());
    // A file in the broker's own folder, for what the extra lines name.
    QString filePath(const QString &name) const { return directory.filePath(name); }
    // Kills the broker at once, as a crash or a pulled cable would end it.
    void kill();
    bool isRunning() const { return process.state() == QProcess::Running; }

    quint16 port() const { return listenPort; }
    QString errorString() const { return lastError; }

private:
    QTemporaryDir directory;
    QProcess process;
    quint16 listenPort = 0;
    QString lastError;
};
