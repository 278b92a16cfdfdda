#include "logfinder.h"

#include <algorithm>
#include <cstring>
#include <functional>

// The byte search: glibc's memmem where there is one (Windows has none),
// the standard library's Horspool search elsewhere.
class LogFinder::Searcher
{
public:
    explicit Searcher(const QByteArray &needle)
        : needle(needle)
#ifndef __GLIBC__
          ,
          horspool(this->needle.constData(), this->needle.constData() + this->needle.size())
#endif
    {
    }

    // Where needle first starts in the size bytes at haystack, or -1.
    qint64 find(const char *haystack, qint64 size) const
    {
        if (size < needle.size())
            return -1;
#ifdef __GLIBC__
        const void *at = memmem(haystack, size_t(size), needle.constData(), size_t(needle.size()));
        return at ? static_cast<const char *>(at) - haystack : -1;
#else
        const char *end = haystack + size;
        const char *at = std::search(haystack, end, horspool);
        return at == end ? -1 : at - haystack;
#endif
    }

private:
    const QByteArray needle;
#ifndef __GLIBC__
    const std::boyer_moore_horspool_searcher<const char *> horspool;
#endif
};

namespace {

// Folding goes in groups of this many bytes, a count the compiler can turn
// into whole vector steps without a scalar remainder loop of its own.
constexpr qint64 FoldGroup = 64;
// Bytes folded at a time: well inside a first-level data cache.
constexpr qint64 FoldPiece = 16 * 1024;

inline char foldedByte(char byte)
{
    // Range tests as signed comparisons, one vector instruction each with
    // SSE2: 'A'-'Z', and 0xC0-0xDE but the multiplication sign 0xD7. An
    // upper-case letter in either has bit 5 clear, its lower case set.
    const auto c = static_cast<unsigned char>(byte);
    const bool ascii = static_cast<signed char>(c + (128 - 'A')) < static_cast<signed char>(26 - 128);
    const bool latin = static_cast<signed char>(c + (128 - 0xc0)) < static_cast<signed char>(31 - 128)
            && c != 0xd7;
    return char(c | ((ascii | latin) << 5));
}

// Ignoring case, folding takes as long as the byte search after it: twice
// as wide vectors, where the processor has them, make it take half.
// Not under a sanitizer: it instruments the resolver that picks the clone,
// which the loader runs before the sanitizer's runtime is ready.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_SANITIZED
#endif
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(VANTREL_SANITIZED)
#define VANTREL_WIDEST_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define VANTREL_WIDEST_VECTORS
#endif

// A fixed count and pointers that cannot overlap: vectorised at -O2 too.
VANTREL_WIDEST_VECTORS
void foldGroups(const char *__restrict in, char *__restrict out, qint64 groups)
{
    for (qint64 g = 0; g < groups; ++g, in += FoldGroup, out += FoldGroup) {
        for (qint64 k = 0; k < FoldGroup; ++k)
            out[k] = foldedByte(in[k]);
    }
}

} // namespace

LogFinder::LogFinder(const LineStore &store)
    : store(store)
{
}

LogFinder::~LogFinder() = default;

void LogFinder::foldCase(const char *from, qint64 size, char *to)
{
    const qint64 whole = size / FoldGroup * FoldGroup;
    foldGroups(from, to, size / FoldGroup);
    for (qint64 i = whole; i < size; ++i)
        to[i] = foldedByte(from[i]);
}

void LogFinder::start(const QByteArray &pattern, Pos from, Direction towards, bool caseMatters)
{
    matchCase = caseMatters;
    direction = towards;
    origin = from;
    needle = pattern;
    if (!matchCase)
        foldCase(pattern.constData(), pattern.size(), needle.data());
    searcher = std::make_unique<Searcher>(needle);
    restartCount = 0;
    begin();
}

void LogFinder::begin()
{
    revision = store.revision();
    origin.line = std::clamp<qint64>(origin.line, 0, store.lineCount() - 1);
    origin.col = std::clamp<qint64>(origin.col, 0, store.lineLength(origin.line));
    const auto [block, line] = store.blockOf(origin.line);
    const LineStore::BlockView view = store.block(block);
    originBlock = block;
    originOffset = (line == 0 ? 0 : view.ends[line - 1]) + origin.col;
    phase = 0;
    next = block;
    last = direction == Direction::Forward ? store.blockCount() - 1 : 0;
    state = needle.isEmpty() ? Result::NotFound : Result::Running;
}

LogFinder::Result LogFinder::run(QDeadlineTimer deadline)
{
    while (state == Result::Running) {
        if (store.revision() != revision) {
            ++restartCount;
            begin();
            continue;
        }
        scanNextBlock();
        if (deadline.hasExpired())
            break;
    }
    return state;
}

template<class OnMatch>
void LogFinder::matchesIn(const LineStore::BlockView &block, qint64 from, qint64 limit, OnMatch onMatch)
{
    const qint64 length = needle.size();
    // A match may start before limit and end after it.
    const qint64 byteEnd = std::min<qint64>(limit + length - 1, block.bytes.size());
    const char *bytes = block.bytes.data();
    const quint32 *ends = block.ends;
    const quint32 *endsEnd = block.ends + block.lineCount;
    // Ignoring case, a piece at a time is folded and searched while it is
    // still in the processor's nearest cache.
    const qint64 piece = matchCase ? limit - from : FoldPiece;
    if (!matchCase)
        folded.resize(size_t(FoldPiece + length));
    qint64 at = from;
    while (at < limit) {
        const qint64 pieceLimit = std::min(at + piece, limit);
        const qint64 pieceEnd = std::min(pieceLimit + length - 1, byteEnd);
        const qint64 base = at;
        const char *haystack = bytes + at;
        if (!matchCase) {
            foldCase(haystack, pieceEnd - at, folded.data());
            haystack = folded.data();
        }
        while (at < pieceLimit) {
            const qint64 hit = searcher->find(haystack + (at - base), pieceEnd - at);
            if (hit < 0 || at + hit >= pieceLimit) {
                at = pieceLimit;
                break;
            }
            const qint64 startsAt = at + hit;
            // Candidates only move on, so the line search does too.
            ends = std::upper_bound(ends, endsEnd, quint32(startsAt));
            if (startsAt + length <= qint64(*ends)) {
                if (!onMatch(startsAt, int(ends - block.ends)))
                    return;
                at = startsAt + 1;
            } else {
                // Nothing that starts later in this line fits in it either.
                at = *ends;
            }
        }
    }
}

void LogFinder::scanNextBlock()
{
    const LineStore::BlockView view = store.block(next);
    const bool atOrigin = next == originBlock;
    const qint64 size = view.bytes.size();
    // Forward, the first phase starts at the origin and the second stops
    // there; backward, the other way round.
    const bool startsAtOrigin = (direction == Direction::Forward) == (phase == 0);
    const qint64 from = atOrigin && startsAtOrigin ? originOffset : 0;
    const qint64 limit = atOrigin && !startsAtOrigin ? originOffset : size;
    qint64 hitOffset = -1;
    int hitLine = 0;
    matchesIn(view, from, limit, [&](qint64 offset, int line) {
        hitOffset = offset;
        hitLine = line;
        // Forward the first match is the one; backward, the last.
        return direction == Direction::Backward;
    });
    if (hitOffset >= 0) {
        foundAt(next, hitOffset, hitLine);
        return;
    }
    const int step = direction == Direction::Forward ? 1 : -1;
    // Forward, lines appended meanwhile are still ahead of a first phase.
    if (direction == Direction::Forward && phase == 0)
        last = store.blockCount() - 1;
    if (next != last) {
        next += step;
        return;
    }
    if (phase == 1) {
        state = Result::NotFound;
        return;
    }
    phase = 1;
    next = direction == Direction::Forward ? 0 : store.blockCount() - 1;
    last = originBlock;
}

void LogFinder::foundAt(int block, qint64 offset, int lineInBlock)
{
    const LineStore::BlockView view = store.block(block);
    const qint64 lineStart = lineInBlock == 0 ? 0 : view.ends[lineInBlock - 1];
    found = { view.firstLine + lineInBlock, offset - lineStart };
    state = Result::Found;
}
