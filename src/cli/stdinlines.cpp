#include "stdinlines.h"

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Read ahead of the exchanges: enough to never wait on the reader, little
// enough that a long file is not taken in whole.
constexpr size_t MaxLinesAhead = 64;

} // namespace

struct StdinLines::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> lines;
    bool ended = false;
    bool abandoned = false;
};

StdinLines::StdinLines()
    : shared(std::make_shared<Shared>())
{
    reader = std::thread([shared = shared] {
        // The descriptor, not the C library's stdin: nothing of the C
        // library stays locked while the thread waits.
        QFile input;
        const bool open = input.open(0, QIODevice::ReadOnly);
        while (open) {
            const QByteArray line = input.readLine();
            if (line.isEmpty())
                break;
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->lines.size() < MaxLinesAhead || shared->abandoned; });
            if (shared->abandoned)
                return;
            shared->lines.push_back(line);
            shared->changed.notify_all();
        }
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ended = true;
        shared->changed.notify_all();
    });
}

StdinLines::~StdinLines()
{
    bool ended;
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->abandoned = true;
        ended = shared->ended;
        shared->changed.notify_all();
    }
    if (ended)
        reader.join();
    else
        reader.detach();
}

StdinLines::Next StdinLines::next(int timeoutMs, QByteArray *line)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return !shared->lines.empty() || shared->ended; });
    if (shared->lines.empty())
        return shared->ended ? Next::End : Next::Waiting;
    *line = shared->lines.front();
    shared->lines.pop_front();
    shared->changed.notify_all();
    return Next::Line;
}
