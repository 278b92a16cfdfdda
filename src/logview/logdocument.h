#pragma once

#include "linestore.h"

#include <QString>

// Read access to a log's lines in the shape of QTextDocument's, for code
// written against the text box the log used to be.
class LogDocument
{
public:
    class Block
    {
    public:
        Block(const LineStore *store, qint64 number) : store(store), number(number) { }
        bool isValid() const { return number >= 0 && number < store->lineCount(); }
        int blockNumber() const { return int(number); }
        QString text() const
        {
            const QByteArrayView line = store->line(number);
            return QString::fromLatin1(line.data(), line.size());
        }

    private:
        const LineStore *store;
        qint64 number;
    };

    explicit LogDocument(const LineStore &store) : store(store) { }

    // One block at least, as an empty text box has one empty paragraph.
    int blockCount() const { return int(store.lineCount()); }
    bool isEmpty() const { return store.isEmpty(); }
    Block firstBlock() const { return Block(&store, 0); }
    Block lastBlock() const { return Block(&store, store.lineCount() - 1); }
    Block findBlockByNumber(int number) const { return Block(&store, number); }
    int characterCount() const { return int(store.characterCount()) + 1; }

private:
    const LineStore &store;
};
