// B12 saving a log: ten million 36-byte lines written to a file as "Save
// As…" writes them (LogFileWriter through QSaveFile, on a thread of its
// own), without and with the time column; the reference is the same number
// of bytes written with one plain fwrite loop in the same run.
#include "benchreport.h"

#include "linestore.h"
#include "logfilewriter.h"
#include "numberedtrafficline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

constexpr qint64 Lines = 10000000;
// Ten thousand lines a second, from a fixed moment: a busy board's traffic.
constexpr qint64 FirstTime = 1797410712000;
constexpr qint64 LinesPerSecond = 10000;
constexpr double TargetSeconds = 10;

struct Saved
{
    double seconds = 0;
    qint64 bytes = 0;
    bool ok = false;
};

// As the window saves: a copy of the log, written on a thread of its own.
Saved timedSave(const LineStore &log, const QString &path, bool withTimes)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<LogFileWriter::File> files;
    files.push_back({ log, path });
    LogFileWriter writer(std::move(files), withTimes);
    std::unique_ptr<QThread> thread(QThread::create([&writer] { writer.run(); }));
    thread->start();
    thread->wait();
    const double seconds = clock.nsecsElapsed() / 1e9;
    return { seconds, QFileInfo(path).size(), writer.outcome() == LogFileWriter::Outcome::Saved };
}

// The reference: the same number of bytes, one fwrite a line of the same
// length, then flushed to the disk as QSaveFile does before it renames.
Saved timedFwrite(const QString &path, qint64 bytes, qint64 lines)
{
    const qint64 perLine = bytes / lines;
    QByteArray text = QByteArray(perLine - 1, 'x') + '\n';
    QElapsedTimer clock;
    clock.start();
    std::FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return {};
    bool ok = true;
    for (qint64 i = 0; i < lines; ++i)
        ok = std::fwrite(text.constData(), 1, size_t(text.size()), out) == size_t(text.size()) && ok;
    const qint64 rest = bytes - perLine * lines;
    ok = std::fwrite(text.constData(), 1, size_t(rest), out) == size_t(rest) && ok;
    ok = std::fflush(out) == 0 && ok;
    ok = fdatasync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    return { clock.nsecsElapsed() / 1e9, QFileInfo(path).size(), ok };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Beside the build, on the disk a user saves to; not in a memory-backed /tmp.
    QTemporaryDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-save-XXXXXX"));
    if (!folder.isValid())
        qFatal("no folder for the files");

    LineStore log;
    for (qint64 i = 0; i < Lines; ++i)
        log.append(numberedTrafficLine(i), { FirstTime + i * 1000 / LinesPerSecond, LineStore::Stamp::None });

    // What the window's thread pays for the copy the writer works from.
    QElapsedTimer clock;
    clock.start();
    const LineStore copy = log;
    const double copyMs = clock.nsecsElapsed() / 1e6;
    const bool textShared = copy.line(Lines / 2).data() == log.line(Lines / 2).data();

    const QString saved = folder.filePath(QStringLiteral("saved.log"));
    const QString reference = folder.filePath(QStringLiteral("reference.log"));
    for (bool withTimes : { false, true }) {
        const Saved vantrel = timedSave(log, saved, withTimes);
        const Saved plain = timedFwrite(reference, vantrel.bytes, Lines);
        QFile::remove(saved);
        QFile::remove(reference);
        if (!vantrel.ok || !plain.ok || plain.bytes != vantrel.bytes)
            qFatal("a save failed (%lld and %lld bytes)", vantrel.bytes, plain.bytes);
        std::printf("B12 %s: %lld bytes in %.2f s; fwrite %.2f s; copy of the log %.0f ms, text %s\n",
                    withTimes ? "with times" : "lines only", vantrel.bytes, vantrel.seconds, plain.seconds,
                    copyMs, textShared ? "shared" : "COPIED");
        BenchReport::row(QStringLiteral("B12"),
                         QStringLiteral("save 10,000,000 lines of 36 bytes%1 (copy of the log on the window's thread: %2 ms)")
                                 .arg(withTimes ? QStringLiteral(", with the time column") : QString())
                                 .arg(copyMs, 0, 'f', 0),
                         QStringLiteral("%1 s, %2 MB").arg(vantrel.seconds, 0, 'f', 2).arg(vantrel.bytes / 1e6, 0, 'f', 0),
                         QStringLiteral("fwrite loop %1 s").arg(plain.seconds, 0, 'f', 2),
                         vantrel.seconds / plain.seconds,
                         QStringLiteral("≤ %1 s, text not copied").arg(TargetSeconds, 0, 'f', 0),
                         vantrel.seconds <= TargetSeconds && textShared);
    }
    return 0;
}
