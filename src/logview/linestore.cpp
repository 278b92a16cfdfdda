#include "linestore.h"

#include <QList>

#include <algorithm>
#include <cstdlib>

namespace {

// Large enough that a million traffic lines take a few hundred blocks, small
// enough that an edit in the middle moves little.
constexpr qint64 BlockBytes = 256 * 1024;

// Times this far from the epoch cannot be a clock's; taking them as none
// keeps the offset arithmetic below far from overflow.
constexpr qint64 TimeReach = qint64(1) << 52;

} // namespace

LineStore::LineStore()
{
    clear();
}

void LineStore::clear()
{
    ++edits;
    blocks.clear();
    blocks.emplace_back();
    Block &only = blocks.front();
    only.ends.push_back(0);
    only.times.push_back(NoTime);
    only.rowSum = 1;
    firstLine.assign(1, 0);
    firstRow.assign(1, 0);
    firstChar.assign(1, 0);
    lines = 1;
}

std::pair<int, int> LineStore::locate(qint64 index) const
{
    index = std::clamp<qint64>(index, 0, lines - 1);
    const auto after = std::upper_bound(firstLine.begin(), firstLine.end(), index);
    const int block = int(after - firstLine.begin()) - 1;
    return { block, int(index - firstLine[block]) };
}

LineStore::BlockView LineStore::block(int index) const
{
    const Block &b = blocks[index];
    return { QByteArrayView(b.bytes), b.ends.data(), b.count(), firstLine[index] };
}

QByteArrayView LineStore::line(qint64 index) const
{
    const auto [block, i] = locate(index);
    return blocks[block].line(i);
}

LineStore::Stamp LineStore::stamp(qint64 index) const
{
    const auto [block, i] = locate(index);
    return stampAt(blocks[block], i);
}

LineStore::Stamp LineStore::stampAt(const Block &block, int i)
{
    Stamp stamp;
    if (block.times[i] != NoTime)
        stamp.msecsSinceEpoch = block.timeBase + block.times[i];
    if (!block.durations.empty())
        stamp.durationUs = block.durations[i];
    return stamp;
}

bool LineStore::fitsTime(const Block &block, Stamp stamp)
{
    if (!stamp.hasTime() || block.timeBase == Stamp::None)
        return true;
    const qint64 offset = stamp.msecsSinceEpoch - block.timeBase;
    return offset > NoTime && offset <= std::numeric_limits<qint32>::max();
}

bool LineStore::setStamp(Block &block, int i, Stamp stamp)
{
    if (stamp.hasTime() && std::abs(stamp.msecsSinceEpoch) > TimeReach)
        stamp.msecsSinceEpoch = Stamp::None;
    if (!fitsTime(block, stamp))
        return false;
    if (stamp.hasTime()) {
        if (block.timeBase == Stamp::None)
            block.timeBase = stamp.msecsSinceEpoch;
        block.times[i] = qint32(stamp.msecsSinceEpoch - block.timeBase);
    } else {
        block.times[i] = NoTime;
    }
    if (stamp.hasDuration() && block.durations.empty())
        block.durations.assign(block.ends.size(), Stamp::None);
    if (!block.durations.empty())
        block.durations[i] = stamp.durationUs;
    return true;
}

qint64 LineStore::characterCount() const
{
    const Block &last = blocks.back();
    return firstChar.back() + last.bytes.size() + last.count() - 1;
}

qint64 LineStore::position(Pos pos) const
{
    const auto [block, i] = locate(pos.line);
    const Block &b = blocks[block];
    return firstChar[block] + b.start(i) + i + std::clamp<qint64>(pos.col, 0, b.line(i).size());
}

LineStore::Pos LineStore::posAt(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, characterCount());
    const auto after = std::upper_bound(firstChar.begin(), firstChar.end(), position);
    const int block = int(after - firstChar.begin()) - 1;
    const Block &b = blocks[block];
    const qint64 within = position - firstChar[block];
    // The last line whose first character is at or before the position.
    int low = 0;
    int high = b.count() - 1;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (b.start(mid) + mid <= within)
            low = mid;
        else
            high = mid - 1;
    }
    const qint64 col = std::min<qint64>(within - (b.start(low) + low), b.line(low).size());
    return { firstLine[block] + low, col };
}

QByteArray LineStore::text(Pos from, Pos to) const
{
    if (to < from)
        std::swap(from, to);
    QByteArray out;
    out.reserve(position(to) - position(from));
    for (qint64 l = from.line; l <= to.line && l < lines; ++l) {
        const QByteArrayView text = line(l);
        const qint64 begin = l == from.line ? std::min<qint64>(from.col, text.size()) : 0;
        const qint64 end = l == to.line ? std::min<qint64>(to.col, text.size()) : text.size();
        out.append(text.data() + begin, std::max<qint64>(0, end - begin));
        if (l != to.line)
            out.append('\n');
    }
    return out;
}

void LineStore::append(QByteArrayView text, Stamp stamp)
{
    if (isEmpty()) {
        blocks.clear();
        firstLine.clear();
        firstRow.clear();
        firstChar.clear();
        lines = 0;
    }
    if (stamp.hasTime() && std::abs(stamp.msecsSinceEpoch) > TimeReach)
        stamp.msecsSinceEpoch = Stamp::None;
    pushLine(text, stamp);
}

void LineStore::pushLine(QByteArrayView text, Stamp stamp)
{
    const bool full = !blocks.empty() && !blocks.back().ends.empty()
            && (blocks.back().bytes.size() + text.size() > BlockBytes || !fitsTime(blocks.back(), stamp));
    if (blocks.empty() || full) {
        if (!blocks.empty()) {
            Block &full = blocks.back();
            full.ends.shrink_to_fit();
            full.rowsOfLine.shrink_to_fit();
            full.times.shrink_to_fit();
            full.durations.shrink_to_fit();
            firstLine.push_back(firstLine.back() + full.count());
            firstRow.push_back(firstRow.back() + full.rowSum);
            firstChar.push_back(firstChar.back() + full.bytes.size() + full.count());
        } else {
            firstLine.push_back(0);
            firstRow.push_back(0);
            firstChar.push_back(0);
        }
        blocks.emplace_back();
        blocks.back().bytes.reserve(std::max<qint64>(BlockBytes, text.size()));
    }
    Block &b = lastBlock();
    b.bytes.append(text.data(), text.size());
    b.ends.push_back(quint32(b.bytes.size()));
    b.times.push_back(NoTime);
    if (!b.durations.empty())
        b.durations.push_back(Stamp::None);
    setStamp(b, b.count() - 1, stamp);
    const qint64 cols = columnsOf(text);
    int rowsNeeded = 1;
    if (cols > columns) {
        rowsNeeded = int(rowStarts(text, columns).size());
    }
    if (rowsNeeded > 1 && b.rowsOfLine.empty())
        b.rowsOfLine.assign(b.ends.size() - 1, 1);
    if (rowsNeeded > 1 || !b.rowsOfLine.empty())
        b.rowsOfLine.push_back(quint32(rowsNeeded));
    b.rowSum += rowsNeeded;
    b.widest = std::max(b.widest, cols);
    ++lines;
}

LineStore::Pos LineStore::insert(Pos pos, QByteArrayView text)
{
    ++edits;
    const auto [block, i] = locate(pos.line);
    Block &b = blocks[block];
    const QByteArrayView current = b.line(i);
    const qint64 col = std::clamp<qint64>(pos.col, 0, current.size());
    const Stamp kept = stampAt(b, i);

    QList<QByteArray> replacement;
    qsizetype from = 0;
    for (;;) {
        const qsizetype newline = text.indexOf('\n', from);
        replacement.append(text.sliced(from, newline < 0 ? text.size() - from : newline - from).toByteArray());
        if (newline < 0)
            break;
        from = newline + 1;
    }
    const Pos end { pos.line + replacement.size() - 1, replacement.last().size()
                                                               + (replacement.size() == 1 ? col : 0) };
    replacement.first().prepend(current.first(col).toByteArray());
    replacement.last().append(current.sliced(col).toByteArray());

    // Rebuild the block around the line: bytes before it, the new lines, bytes after it.
    const qint64 start = b.start(i);
    const qint64 oldEnd = b.ends[i];
    QByteArray joined;
    for (const QByteArray &l : replacement)
        joined.append(l);
    b.bytes.replace(start, oldEnd - start, joined);
    const qint64 delta = joined.size() - (oldEnd - start);
    std::vector<quint32> newEnds;
    std::vector<quint32> newRows;
    qint64 offset = start;
    bool wraps = !b.rowsOfLine.empty();
    for (const QByteArray &l : replacement) {
        offset += l.size();
        newEnds.push_back(quint32(offset));
        const qint64 cols = columnsOf(l);
        b.widest = std::max(b.widest, cols);
        const int r = cols > columns ? int(rowStarts(l, columns).size()) : 1;
        wraps = wraps || r > 1;
        newRows.push_back(quint32(r));
    }
    for (size_t k = i + 1; k < b.ends.size(); ++k)
        b.ends[k] = quint32(b.ends[k] + delta);
    b.ends.erase(b.ends.begin() + i);
    b.ends.insert(b.ends.begin() + i, newEnds.begin(), newEnds.end());
    b.times.insert(b.times.begin() + i + 1, newEnds.size() - 1, NoTime);
    if (!b.durations.empty())
        b.durations.insert(b.durations.begin() + i + 1, newEnds.size() - 1, Stamp::None);
    // Typing before a line's first character moves that line down.
    const bool movedDown = col == 0 && !current.isEmpty() && replacement.size() > 1;
    if (movedDown)
        setStamp(b, i, {});
    setStamp(b, i + (movedDown ? int(replacement.size()) - 1 : 0), kept);
    if (wraps) {
        if (b.rowsOfLine.empty())
            b.rowsOfLine.assign(b.ends.size() - newEnds.size() + 1, 1);
        b.rowSum -= b.rowsOfLine[i];
        b.rowsOfLine.erase(b.rowsOfLine.begin() + i);
        b.rowsOfLine.insert(b.rowsOfLine.begin() + i, newRows.begin(), newRows.end());
        for (quint32 r : newRows)
            b.rowSum += r;
    } else {
        b.rowSum += qint64(newRows.size()) - 1;
    }
    lines += qint64(replacement.size()) - 1;
    reindex();
    return end;
}

void LineStore::remove(Pos from, Pos to)
{
    if (to < from)
        std::swap(from, to);
    from.line = std::clamp<qint64>(from.line, 0, lines - 1);
    to.line = std::clamp<qint64>(to.line, 0, lines - 1);
    if (from == to)
        return;
    ++edits;
    const QByteArrayView first = line(from.line);
    const QByteArrayView last = line(to.line);
    const QByteArray merged = first.first(std::clamp<qint64>(from.col, 0, first.size())).toByteArray()
            + last.sliced(std::clamp<qint64>(to.col, 0, last.size())).toByteArray();
    const Stamp kept = merged.isEmpty() ? Stamp() : from.col > 0 ? stamp(from.line) : stamp(to.line);

    // Drop lines from.line+1 .. to.line, whole blocks at a time where they can.
    qint64 dropFrom = from.line + 1;
    qint64 dropTo = to.line; // inclusive
    while (dropTo >= dropFrom) {
        const auto [block, i] = locate(dropTo);
        Block &b = blocks[block];
        const int firstInBlock = int(std::max<qint64>(dropFrom - firstLine[block], 0));
        const int n = i - firstInBlock + 1;
        if (n == b.count()) {
            blocks.erase(blocks.begin() + block);
        } else {
            const qint64 start = b.start(firstInBlock);
            const qint64 bytes = b.ends[i] - start;
            b.bytes.remove(start, bytes);
            for (size_t k = i + 1; k < b.ends.size(); ++k)
                b.ends[k] = quint32(b.ends[k] - bytes);
            b.ends.erase(b.ends.begin() + firstInBlock, b.ends.begin() + i + 1);
            b.times.erase(b.times.begin() + firstInBlock, b.times.begin() + i + 1);
            if (!b.durations.empty())
                b.durations.erase(b.durations.begin() + firstInBlock, b.durations.begin() + i + 1);
            if (b.rowsOfLine.empty()) {
                b.rowSum -= n;
            } else {
                for (int k = firstInBlock; k <= i; ++k)
                    b.rowSum -= b.rowsOfLine[k];
                b.rowsOfLine.erase(b.rowsOfLine.begin() + firstInBlock, b.rowsOfLine.begin() + i + 1);
            }
        }
        lines -= n;
        dropTo -= n;
        reindex();
    }
    // The first line now holds what is left of both ends.
    const auto [block, i] = locate(from.line);
    Block &b = blocks[block];
    const qint64 start = b.start(i);
    const qint64 oldLength = b.ends[i] - start;
    b.bytes.replace(start, oldLength, merged);
    const qint64 delta = merged.size() - oldLength;
    for (size_t k = i; k < b.ends.size(); ++k)
        b.ends[k] = quint32(b.ends[k] + delta);
    // A time beyond this block's reach is dropped rather than shifted.
    if (!setStamp(b, i, kept))
        setStamp(b, i, { Stamp::None, kept.durationUs });
    const qint64 cols = columnsOf(merged);
    b.widest = std::max(b.widest, cols);
    const int r = cols > columns ? int(rowStarts(merged, columns).size()) : 1;
    if (r > 1 && b.rowsOfLine.empty())
        b.rowsOfLine.assign(b.ends.size(), 1);
    if (!b.rowsOfLine.empty()) {
        b.rowSum += qint64(r) - b.rowsOfLine[i];
        b.rowsOfLine[i] = quint32(r);
    }
    reindex();
}

void LineStore::reindex()
{
    if (blocks.empty())
        clear();
    firstLine.resize(blocks.size());
    firstRow.resize(blocks.size());
    firstChar.resize(blocks.size());
    qint64 l = 0;
    qint64 r = 0;
    qint64 c = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        firstLine[k] = l;
        firstRow[k] = r;
        firstChar[k] = c;
        l += blocks[k].count();
        r += blocks[k].rowSum;
        c += blocks[k].bytes.size() + blocks[k].count();
    }
}
