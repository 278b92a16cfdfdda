#include "logfilewriter.h"

#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Bytes gathered before each write: large enough that the system calls do
// not count, small enough that a cancel or the progress is seen at once.
constexpr qsizetype ChunkBytes = 1024 * 1024;
// Lines gathered between two looks at the cancel flag and the chunk's size.
constexpr qint64 ChunkLines = 4096;

// The one byte a file of one line each cannot hold as itself.
constexpr char LineFeedText[] = "\\x0a";

// A full disk first takes part of a write and says nothing; the system
// gives its reason only when asked to take the rest.
bool writeAll(QSaveFile &out, const QByteArray &bytes)
{
    for (qint64 at = 0; at < bytes.size();) {
        const qint64 taken = out.write(bytes.constData() + at, bytes.size() - at);
        if (taken <= 0)
            return false;
        at += taken;
    }
    return true;
}

} // namespace

LogFileWriter::LogFileWriter(std::vector<File> given, bool times)
    : files(std::move(given)), withTimes(times)
{
    for (const File &file : files)
        total += file.lines.isEmpty() ? 0 : file.lines.lineCount();
}

void LogFileWriter::appendFileLine(QByteArray &out, QByteArrayView text, LineStore::Stamp stamp,
                                   LineTimeText *times)
{
    if (times) {
        if (stamp.hasTime())
            times->append(out, stamp.msecsSinceEpoch);
        out.append('\t');
    }
    if (text.isEmpty() || !std::memchr(text.data(), '\n', size_t(text.size()))) {
        out.append(text.data(), text.size());
    } else {
        for (const char c : text) {
            if (c == '\n')
                out.append(LineFeedText, sizeof LineFeedText - 1);
            else
                out.append(c);
        }
    }
    out.append('\n');
}

bool LogFileWriter::fail(const QString &path, const QString &why)
{
    result = Outcome::Failed;
    failedFile = path;
    error = why;
    return false;
}

void LogFileWriter::run()
{
    // Every file stays a hidden temporary one until all are written; one
    // not committed is removed when it goes.
    std::vector<std::unique_ptr<QSaveFile>> pending;
    LineTimeText times;
    QByteArray chunk;
    chunk.reserve(ChunkBytes + ChunkBytes / 4);
    qint64 done = 0;
    for (const File &file : files) {
        auto out = std::make_unique<QSaveFile>(file.path);
        if (!out->open(QIODevice::WriteOnly)) {
            fail(file.path, out->errorString());
            return;
        }
        const qint64 count = file.lines.isEmpty() ? 0 : file.lines.lineCount();
        for (qint64 from = 0; from < count; from += ChunkLines) {
            if (cancelled.load(std::memory_order_relaxed)) {
                result = Outcome::Cancelled;
                return;
            }
            file.lines.forEachLine(from, from + ChunkLines, [&](QByteArrayView text, LineStore::Stamp stamp) {
                appendFileLine(chunk, text, stamp, withTimes ? &times : nullptr);
            });
            done += std::min(ChunkLines, count - from);
            if (chunk.size() >= ChunkBytes || from + ChunkLines >= count) {
                if (!writeAll(*out, chunk)) {
                    fail(file.path, out->errorString());
                    return;
                }
                chunk.resize(0);
                written.store(done, std::memory_order_relaxed);
            }
        }
        pending.push_back(std::move(out));
    }
    for (const std::unique_ptr<QSaveFile> &out : pending) {
        if (!out->commit()) {
            fail(out->fileName(), out->errorString());
            return;
        }
    }
    result = Outcome::Saved;
}
