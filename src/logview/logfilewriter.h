#pragma once

#include "linestore.h"
#include "linetimetext.h"

#include <QString>

#include <atomic>
#include <vector>

// Writes logs to files, each replaced only once all are written whole
// (QSaveFile): a failure or a cancel leaves every older file as it was.
// run() works on a thread of its own, from copies of the logs, while the
// window's thread reads linesWritten() and may call cancel().
//
// A file holds a log's lines one byte a character, '\n' after each; with
// times, each line starts with its time (LineTimeText) and a tab, or with
// only the tab where it has none. A line feed inside a line, which a board
// may send, is written as the four characters \x0a: the one byte that is
// not written as itself.
class LogFileWriter
{
public:
    struct File
    {
        LineStore lines;
        QString path;
    };
    enum class Outcome { Running, Saved, Cancelled, Failed };

    LogFileWriter(std::vector<File> files, bool withTimes);

    void run();
    void cancel() { cancelled.store(true, std::memory_order_relaxed); }
    qint64 totalLines() const { return total; }
    qint64 linesWritten() const { return written.load(std::memory_order_relaxed); }

    // Once run() has returned.
    Outcome outcome() const { return result; }
    QString failedPath() const { return failedFile; }
    QString errorString() const { return error; }

    // One line as the file holds it, appended to out.
    static void appendFileLine(QByteArray &out, QByteArrayView text, LineStore::Stamp stamp,
                               LineTimeText *times);

private:
    bool fail(const QString &path, const QString &why);

    std::vector<File> files;
    bool withTimes = false;
    qint64 total = 0;
    std::atomic<qint64> written { 0 };
    std::atomic<bool> cancelled { false };
    Outcome result = Outcome::Running;
    QString failedFile;
    QString error;
};
