#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <limits>
#include <vector>

// A log's text: Latin-1 lines, one byte a character, packed back to back in
// large blocks with one 32-bit end offset and one 32-bit time a line, so a
// line costs its bytes and eight more. Also knows how many rows each line
// takes when wrapped at a fixed number of columns (tab stops every eight).
// Never empty: an empty store holds one empty line, as an empty text box does.
class LineStore
{
public:
    struct Pos
    {
        qint64 line = 0;
        qint64 col = 0;
        friend bool operator==(Pos a, Pos b) { return a.line == b.line && a.col == b.col; }
        friend bool operator!=(Pos a, Pos b) { return !(a == b); }
        friend bool operator<(Pos a, Pos b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }
    };

    // When a line was added (wall clock, milliseconds since the epoch) and,
    // for a line that answers another, how long after it (microseconds).
    // A line typed or pasted in has neither.
    struct Stamp
    {
        static constexpr qint64 None = std::numeric_limits<qint64>::min();
        qint64 msecsSinceEpoch = None;
        qint64 durationUs = None;
        bool hasTime() const { return msecsSinceEpoch != None; }
        bool hasDuration() const { return durationUs != None; }
    };

    static constexpr int TabColumns = 8;

    LineStore();

    qint64 lineCount() const { return lines; }
    bool isEmpty() const { return lines == 1 && blocks.front().bytes.isEmpty(); }
    QByteArrayView line(qint64 index) const;
    qint64 lineLength(qint64 index) const { return line(index).size(); }
    // Characters with a newline between lines, as a text box counts them.
    qint64 characterCount() const;
    qint64 position(Pos pos) const;
    Pos posAt(qint64 position) const;
    // The text from one place to another, lines joined by '\n'.
    QByteArray text(Pos from, Pos to) const;

    // A new last line; an empty store takes it as its only line.
    void append(QByteArrayView text) { append(text, Stamp()); }
    void append(QByteArrayView text, Stamp stamp);
    Stamp stamp(qint64 index) const;
    // Calls visit(text, stamp) for the lines from first up to end, in order,
    // a block at a time rather than with a search per line.
    template<typename Visit>
    void forEachLine(qint64 first, qint64 end, Visit &&visit) const;
    void clear();
    // Inserts text (which may hold '\n') at pos; returns where it ends. The
    // lines it makes have no stamp; the line it splits keeps its own on the
    // part that holds its first character.
    Pos insert(Pos pos, QByteArrayView text);
    // The line the two ends join into keeps the stamp of the line whose text
    // it begins with.
    void remove(Pos from, Pos to);

    // One block's lines, back to back, for reading at memory speed: line i
    // of the block ends at ends[i] and starts where line i - 1 ends. A line
    // never spans two blocks.
    struct BlockView
    {
        QByteArrayView bytes;
        const quint32 *ends = nullptr;
        int lineCount = 0;
        qint64 firstLine = 0;
    };
    int blockCount() const { return int(blocks.size()); }
    BlockView block(int index) const;
    // The block holding a line, and the line's index within it.
    std::pair<int, int> blockOf(qint64 line) const { return locate(line); }
    // Moves on with every change but appending: what a reader learnt of
    // blocks and line numbers holds while it stays the same.
    quint64 revision() const { return edits; }

    // Wrapping: at least one column.
    void setWrapColumns(int columns);
    int wrapColumns() const { return columns; }
    qint64 rowCount() const;
    int rows(qint64 index) const;
    qint64 rowsBefore(qint64 index) const;
    // The line a row belongs to, and the row within that line.
    Pos lineAtRow(qint64 row) const;

    // Where each row of text starts when wrapped at columns: at word
    // boundaries where a word fits, anywhere where it does not. Spaces and
    // tabs may run past the edge, as in Qt's text layout.
    static std::vector<qint64> rowStarts(QByteArrayView text, int columns);
    // Columns the text takes on one row that starts at column 0.
    static qint64 columnsOf(QByteArrayView text);
    static qint64 advance(char c, qint64 column)
    {
        return c == '\t' ? TabColumns - column % TabColumns : 1;
    }

private:
    struct Block
    {
        QByteArray bytes;
        std::vector<quint32> ends;
        // Rows per line; empty while every line fits on one row.
        std::vector<quint32> rowsOfLine;
        // Columns of the widest line, or more: a line no wider needs no scan.
        qint64 widest = 0;
        qint64 rowSum = 0;
        // Per line, milliseconds from timeBase (NoTime: none), so that a
        // time costs four bytes; a time beyond the offsets' reach starts a
        // new block. Durations only where a line of the block has one.
        qint64 timeBase = Stamp::None;
        std::vector<qint32> times;
        std::vector<qint64> durations;
        int count() const { return int(ends.size()); }
        qint64 start(int i) const { return i == 0 ? 0 : ends[i - 1]; }
        QByteArrayView line(int i) const
        {
            return QByteArrayView(bytes.constData() + start(i), ends[i] - start(i));
        }
        int rowsAt(int i) const { return rowsOfLine.empty() ? 1 : int(rowsOfLine[i]); }
    };

    static constexpr qint32 NoTime = std::numeric_limits<qint32>::min();

    std::pair<int, int> locate(qint64 index) const;
    static Stamp stampAt(const Block &block, int i);
    // Writes the stamp of line i (which must exist); false when its time is
    // beyond what the block's offsets reach.
    static bool setStamp(Block &block, int i, Stamp stamp);
    static bool fitsTime(const Block &block, Stamp stamp);
    void pushLine(QByteArrayView text, Stamp stamp);
    void rewrap(Block &block) const;
    void reindex();
    Block &lastBlock() { return blocks.back(); }

    std::vector<Block> blocks;
    // Per block: lines, rows and characters before it.
    std::vector<qint64> firstLine;
    std::vector<qint64> firstRow;
    std::vector<qint64> firstChar;
    qint64 lines = 1;
    int columns = 80;
    quint64 edits = 0;
};

template<typename Visit>
void LineStore::forEachLine(qint64 first, qint64 end, Visit &&visit) const
{
    end = std::min(end, lines);
    if (first >= end)
        return;
    auto [block, i] = locate(first);
    for (; first < end; ++block, i = 0) {
        const Block &b = blocks[block];
        for (; i < b.count() && first < end; ++i, ++first)
            visit(b.line(i), stampAt(b, i));
    }
}
