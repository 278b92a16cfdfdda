#pragma once

#include "linestore.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <memory>
#include <vector>

// Finds text in a line store, a block's bytes at a time, at memory speed: a
// byte search over each block (and, ignoring case, over a Latin-1 folded
// copy of a piece of it), where a hit that runs over a line's end is none.
// It runs in slices: run() stops at a deadline and goes on where it stopped,
// so a window can stay responsive over ten million lines. Lines appended
// meanwhile are searched if the scan has not yet passed them; any other
// change to the store starts the search again from its origin.
class LogFinder
{
public:
    using Pos = LineStore::Pos;
    enum class Direction { Forward, Backward };
    enum class Result { Running, Found, NotFound };

    explicit LogFinder(const LineStore &store);
    ~LogFinder();
    LogFinder(const LogFinder &) = delete;
    LogFinder &operator=(const LogFinder &) = delete;

    // Forward: the first match that starts at or after origin; backward: the
    // last that starts before it. Either way round past the log's end to the
    // origin. Pattern: Latin-1 bytes; an empty one is never found.
    void start(const QByteArray &pattern, Pos origin, Direction direction, bool matchCase);
    // Scans until a result or the deadline, whichever comes first.
    Result run(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    Result result() const { return state; }
    // The match found: from its first character to just after its last.
    Pos matchStart() const { return found; }
    Pos matchEnd() const { return { found.line, found.col + needle.size() }; }
    // Whether the match lies beyond the log's end (or start) from the origin.
    bool wrapped() const { return phase > 0; }
    // How often a change other than appending started the search again.
    int restarts() const { return restartCount; }

    // Latin-1 case folded to lower case: ASCII letters and 0xC0-0xDE (but
    // 0xD7) to 0xE0-0xFE. Written so that the compiler vectorises it.
    static void foldCase(const char *from, qint64 size, char *to);

private:
    class Searcher;

    void begin();
    // Hands each match that starts in [from, limit) to onMatch(offset, line
    // in block) until it returns false.
    template<class OnMatch>
    void matchesIn(const LineStore::BlockView &block, qint64 from, qint64 limit, OnMatch onMatch);
    void scanNextBlock();
    void foundAt(int block, qint64 offset, int lineInBlock);

    const LineStore &store;
    QByteArray needle;
    std::unique_ptr<Searcher> searcher;
    std::vector<char> folded;
    Pos origin;
    Direction direction = Direction::Forward;
    bool matchCase = true;
    Result state = Result::NotFound;
    quint64 revision = 0;
    int originBlock = 0;
    qint64 originOffset = 0;
    // 0: from the origin to the log's end (forward) or start; 1: round
    // from the other end back to the origin.
    int phase = 0;
    // The next block to scan, and the block where this phase stops.
    int next = 0;
    int last = 0;
    Pos found;
    int restartCount = 0;
};
