/*
 * Reads the process's memory and open files, and a UDP port's lost datagrams, from Linux's /proc,
 * afresh on each call; -1 means the figure could not be had.
 */
#include "processstats.h"

#include <QDir>
#include <QFile>

namespace ProcessStats {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            // Skips the six characters of the label: "VmRSS:   5120 kB" gives 5120.
            const qint64 kib = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? kib : -1;
        }
    }
    return -1;
}

int openFileCount()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return -1;
    // Sockets and pipes appear as links to no existing path; without QDir::System they would be
    // left out.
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
        // Port 5000 is looked for as ":1388"; the first row whose local address ends so is taken,
        // whatever its IP.
        if (columns.size() >= 13 && columns[1].endsWith(wanted))
            return columns[12].toLongLong();
    }
    return -1;
}

} // namespace ProcessStats
