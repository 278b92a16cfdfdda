#include "mosquittobroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

quint16 freeTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    kill();
}

QString MosquittoBroker::program()
{
    const QString path = QStringLiteral(MOSQUITTO_PROGRAM);
    return !path.isEmpty() && QFileInfo(path).isExecutable() ? path : QString();
}

bool MosquittoBroker::start(quint16 port, const QString &extraConfig)
{
    kill();
    listenPort = port ? port : freeTcpPort();
    const QString config = directory.filePath(QStringLiteral("mosquitto.conf"));
    QFile file(config);
    if (listenPort == 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lastError = QStringLiteral("no free port or no config file");
        return false;
    }
    // No log or persistence file: started as root, mosquitto drops to its
    // own user, which may not write where the test runs.
    const QString access = extraConfig.isEmpty() ? QStringLiteral("allow_anonymous true\n")
                                                 : QStringLiteral("user root\n") + extraConfig;
    file.write(QStringLiteral("listener %1 127.0.0.1\npersistence false\n%2\n").arg(listenPort).arg(access).toUtf8());
    file.close();
    // Its log stays out of the test's output unless it fails to start.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program(), { QStringLiteral("-c"), config });
    if (!process.waitForStarted(StartWaitMs)) {
        lastError = process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(StartWaitMs);
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running) {
            lastError = QStringLiteral("mosquitto ended at start: %1")
                                .arg(QString::fromLocal8Bit(process.readAllStandardOutput()));
            return false;
        }
        if (accepts(listenPort))
            return true;
        QThread::msleep(20);
    }
    lastError = QStringLiteral("mosquitto did not accept connections within %1 ms").arg(StartWaitMs);
    return false;
}

void MosquittoBroker::kill()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(StartWaitMs);
}
