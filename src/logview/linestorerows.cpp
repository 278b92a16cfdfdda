// The store's rows: where its lines wrap, and which line each row belongs to.
#include "linestore.h"

#include <algorithm>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

void LineStore::setWrapColumns(int wanted)
{
    wanted = std::max(wanted, 1);
    if (wanted == columns)
        return;
    columns = wanted;
    for (Block &b : blocks)
        rewrap(b);
    reindex();
}

void LineStore::rewrap(Block &b) const
{
    b.rowSum = b.count();
    b.rowsOfLine.clear();
    if (b.widest <= columns)
        return;
    qint64 widest = 0;
    std::vector<quint32> counted(b.ends.size(), 1);
    bool wraps = false;
    for (int i = 0; i < b.count(); ++i) {
        const QByteArrayView text = b.line(i);
        const qint64 cols = columnsOf(text);
        widest = std::max(widest, cols);
        if (cols <= columns)
            continue;
        counted[i] = quint32(rowStarts(text, columns).size());
        b.rowSum += counted[i] - 1;
        wraps = wraps || counted[i] > 1;
    }
    b.widest = widest;
    if (wraps)
        b.rowsOfLine = std::move(counted);
}

qint64 LineStore::rowCount() const
{
    return firstRow.back() + blocks.back().rowSum;
}

int LineStore::rows(qint64 index) const
{
    const auto [block, i] = locate(index);
    return blocks[block].rowsAt(i);
}

qint64 LineStore::rowsBefore(qint64 index) const
{
    if (index >= lines)
        return rowCount();
    const auto [block, i] = locate(index);
    const Block &b = blocks[block];
    if (b.rowsOfLine.empty())
        return firstRow[block] + i;
    qint64 sum = firstRow[block];
    for (int k = 0; k < i; ++k)
        sum += b.rowsOfLine[k];
    return sum;
}

LineStore::Pos LineStore::lineAtRow(qint64 row) const
{
    row = std::clamp<qint64>(row, 0, rowCount() - 1);
    const auto after = std::upper_bound(firstRow.begin(), firstRow.end(), row);
    const int block = int(after - firstRow.begin()) - 1;
    const Block &b = blocks[block];
    qint64 within = row - firstRow[block];
    if (b.rowsOfLine.empty())
        return { firstLine[block] + within, 0 };
    int i = 0;
    while (i + 1 < b.count() && within >= b.rowsOfLine[i]) {
        within -= b.rowsOfLine[i];
        ++i;
    }
    return { firstLine[block] + i, within };
}

std::vector<qint64> LineStore::rowStarts(QByteArrayView text, int columns)
{
    columns = std::max(columns, 1);
    std::vector<qint64> starts { 0 };
    qint64 start = 0;
    qint64 col = 0;
    qint64 breakAt = -1;
    for (qint64 i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isSpace(c)) {
            col += advance(c, col);
            breakAt = i + 1;
            continue;
        }
        if (col + 1 > columns && i > start) {
            const qint64 next = breakAt > start ? breakAt : i;
            starts.push_back(next);
            start = next;
            breakAt = -1;
            col = 0;
            for (qint64 j = next; j < i; ++j)
                col += advance(text[j], col);
            if (col + 1 > columns && i > start) {
                // The word after the break fills the row by itself.
                starts.push_back(i);
                start = i;
                col = 0;
            }
        }
        col += 1;
    }
    return starts;
}

qint64 LineStore::columnsOf(QByteArrayView text)
{
    qint64 col = 0;
    for (const char c : text)
        col += advance(c, col);
    return col;
}
