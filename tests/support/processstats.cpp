#include "processstats.h"

#include <QDir>
#include <QFile>

namespace ProcessStats {

namespace {

// The first number after key in /proc/self/status, or -1.
qint64 statusField(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            bool ok = false;
            const qint64 value = line.mid(key.size()).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

} // namespace

qint64 residentKiB()
{
    return statusField("VmRSS:");
}

int threadCount()
{
    return int(statusField("Threads:"));
}

int openFileCount()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return -1;
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

qint64 udpDrops(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid
    // timeout inode ref pointer drops; addresses are HEX_IP:HEX_PORT.
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> columns = lines[i].simplified().split(' ');
        if (columns.size() >= 13 && columns[1].endsWith(wanted))
            return columns[12].toLongLong();
    }
    return -1;
}

} // namespace ProcessStats
