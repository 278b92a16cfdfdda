#include "linestore.h"

#include <QtTest>

using Pos = LineStore::Pos;
using Stamp = LineStore::Stamp;
using Lines = QList<QByteArray>;
// For each line after an edit, the line before it whose stamp it carries;
// -1 for none.
using StampedAs = QList<int>;

Q_DECLARE_METATYPE(Pos)

namespace {

QByteArray traffic(int number)
{
    return "192.168.1.200:33333\t<  5> - " + QByteArray::number(number).rightJustified(8, '0');
}

// More lines than one block of the store holds.
Lines manyLines()
{
    Lines lines;
    for (int i = 0; i < 20000; ++i)
        lines.append(traffic(i));
    return lines;
}

LineStore storeOf(const Lines &lines, int columns = 80)
{
    LineStore store;
    store.setWrapColumns(columns);
    for (const QByteArray &line : lines)
        store.append(line);
    return store;
}

// 2026-12-16 06:45:12.345 UTC, then a second a line.
constexpr qint64 FirstTime = 1797403512345;

Stamp stampOfLine(int number)
{
    Stamp stamp;
    stamp.msecsSinceEpoch = FirstTime + qint64(number) * 1000;
    return stamp;
}

StampedAs stampsOf(const LineStore &store)
{
    StampedAs from;
    for (qint64 i = 0; i < store.lineCount(); ++i) {
        const Stamp stamp = store.stamp(i);
        from.append(stamp.hasTime() ? int((stamp.msecsSinceEpoch - FirstTime) / 1000) : -1);
    }
    return from;
}

StampedAs counting(int from, int to)
{
    StampedAs numbers;
    for (int i = from; i < to; ++i)
        numbers.append(i);
    return numbers;
}

Lines contents(const LineStore &store)
{
    Lines lines;
    for (qint64 i = 0; i < store.lineCount(); ++i)
        lines.append(store.line(i).toByteArray());
    return lines;
}

// Counts, places and rows agree with the lines themselves.
void verifyConsistent(const LineStore &store)
{
    qint64 chars = 0;
    qint64 rows = 0;
    for (qint64 i = 0; i < store.lineCount(); ++i) {
        const QByteArrayView line = store.line(i);
        QCOMPARE(store.position({ i, 0 }), chars + i);
        QCOMPARE(store.posAt(chars + i), Pos({ i, 0 }));
        QCOMPARE(store.rowsBefore(i), rows);
        const int expectedRows = int(LineStore::rowStarts(line, store.wrapColumns()).size());
        QCOMPARE(store.rows(i), expectedRows);
        QCOMPARE(store.lineAtRow(rows + expectedRows - 1), Pos({ i, expectedRows - 1 }));
        chars += line.size();
        rows += expectedRows;
    }
    QCOMPARE(store.characterCount(), chars + store.lineCount() - 1);
    QCOMPARE(store.rowCount(), rows);
}

} // namespace

class tst_LineStore : public QObject
{
    Q_OBJECT

private slots:
    void append_data();
    void append();
    void wrapRows_data();
    void wrapRows();
    void rewrapKeepsRowsExact();
    void clear();
    void edits_data();
    void edits();
    void stampsKeepEveryTime();
    void readsInOrderFromACopy_data();
    void readsInOrderFromACopy();
};

void tst_LineStore::append_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Lines>("held");

    QTest::newRow("nothing") << Lines() << Lines { "" };
    QTest::newRow("one line") << Lines { "abc" } << Lines { "abc" };
    QTest::newRow("an empty first line stays an empty box") << Lines { "", "x" } << Lines { "x" };
    QTest::newRow("empty lines after the first") << Lines { "a", "", "" } << Lines { "a", "", "" };
    QTest::newRow("TAB and bytes 0x80-0xFF as they are")
            << Lines { "a\tb", QByteArray::fromHex("80a0e4fcff") } << Lines { "a\tb", QByteArray::fromHex("80a0e4fcff") };
    QTest::newRow("0 bytes are the caller's to cut; the store keeps them")
            << Lines { QByteArray("a\0b", 3) } << Lines { QByteArray("a\0b", 3) };
    QTest::newRow("across blocks") << manyLines() << manyLines();
    QTest::newRow("a line larger than a block")
            << Lines { "first", QByteArray(300 * 1024, 'x'), "last" }
            << Lines { "first", QByteArray(300 * 1024, 'x'), "last" };
}

void tst_LineStore::append()
{
    QFETCH(Lines, lines);
    QFETCH(Lines, held);

    const LineStore store = storeOf(lines);
    QCOMPARE(store.lineCount(), held.size());
    QCOMPARE(contents(store), held);
    QCOMPARE(store.text({ 0, 0 }, { store.lineCount() - 1, held.last().size() }), held.join('\n'));
    verifyConsistent(store);
}

void tst_LineStore::wrapRows_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<qint64>>("starts");

    QTest::newRow("fits") << QByteArray("short") << 10 << QList<qint64> { 0 };
    QTest::newRow("empty") << QByteArray() << 10 << QList<qint64> { 0 };
    QTest::newRow("exactly the width") << QByteArray("abcde") << 5 << QList<qint64> { 0 };
    QTest::newRow("at word boundaries") << QByteArray("hello world foo") << 8 << QList<qint64> { 0, 6, 12 };
    QTest::newRow("a word longer than a row") << QByteArray("aaaaaaaaaaaa") << 5 << QList<qint64> { 0, 5, 10 };
    QTest::newRow("word then a long word") << QByteArray("ab cdefghijk") << 5 << QList<qint64> { 0, 3, 8 };
    QTest::newRow("spaces may run past the edge") << QByteArray("abcde   fg") << 5 << QList<qint64> { 0, 8 };
    QTest::newRow("TAB to the next stop of eight") << QByteArray("ab\tcd") << 8 << QList<qint64> { 0, 3 };
    QTest::newRow("TAB that fits") << QByteArray("ab\tcd") << 10 << QList<qint64> { 0 };
    QTest::newRow("two TABs") << QByteArray("\t\tx") << 10 << QList<qint64> { 0, 2 };
    QTest::newRow("traffic line in the window's box") << traffic(1) << 46 << QList<qint64> { 0 };
    QTest::newRow("traffic line in a narrow box") << traffic(1) << 20 << QList<qint64> { 0, 20 };
    QTest::newRow("bytes 0x80-0xFF are one column each")
            << QByteArray::fromHex("e4e4e4e4e4e4") << 4 << QList<qint64> { 0, 4 };
}

void tst_LineStore::wrapRows()
{
    QFETCH(QByteArray, text);
    QFETCH(int, columns);
    QFETCH(QList<qint64>, starts);

    const std::vector<qint64> found = LineStore::rowStarts(text, columns);
    QCOMPARE(QList<qint64>(found.begin(), found.end()), starts);

    LineStore store = storeOf({ "b", text, "a" }, columns);
    QCOMPARE(store.rows(1), int(starts.size()));
    QCOMPARE(store.rowCount(), 2 + starts.size());
    QCOMPARE(store.lineAtRow(1 + starts.size()), Pos({ 2, 0 }));
    verifyConsistent(store);
}

void tst_LineStore::rewrapKeepsRowsExact()
{
    Lines lines = manyLines();
    lines[7] = QByteArray(200, 'w');
    lines[15000] = "a b c d e f g h i j k l m n o p q r s t u v w x y z";
    LineStore store = storeOf(lines, 46);
    for (int columns : { 46, 20, 7, 1, 100, 46 }) {
        store.setWrapColumns(columns);
        QCOMPARE(store.wrapColumns(), columns);
        verifyConsistent(store);
    }
}

void tst_LineStore::clear()
{
    LineStore store = storeOf(manyLines());
    store.clear();
    QVERIFY(store.isEmpty());
    QCOMPARE(store.lineCount(), 1);
    QCOMPARE(store.characterCount(), 0);
    QCOMPARE(store.rowCount(), 1);
    store.append("again");
    QCOMPARE(contents(store), Lines { "again" });
}

void tst_LineStore::edits_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<bool>("inserting");
    QTest::addColumn<Pos>("from");
    QTest::addColumn<Pos>("to");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Lines>("after");
    QTest::addColumn<Pos>("end");
    QTest::addColumn<StampedAs>("stampedAs");

    const Lines two { "abc", "def" };
    QTest::newRow("type in a line") << two << true << Pos { 0, 1 } << Pos {} << QByteArray("X")
                                    << Lines { "aXbc", "def" } << Pos { 0, 2 } << StampedAs { 0, 1 };
    QTest::newRow("type into the empty box") << Lines() << true << Pos { 0, 0 } << Pos {} << QByteArray("typed")
                                             << Lines { "typed" } << Pos { 0, 5 } << StampedAs { -1 };
    QTest::newRow("Return splits a line") << two << true << Pos { 1, 1 } << Pos {} << QByteArray("\n")
                                          << Lines { "abc", "d", "ef" } << Pos { 2, 0 } << StampedAs { 0, 1, -1 };
    QTest::newRow("Return before a line moves it down")
            << two << true << Pos { 1, 0 } << Pos {} << QByteArray("\n") << Lines { "abc", "", "def" }
            << Pos { 2, 0 } << StampedAs { 0, -1, 1 };
    QTest::newRow("paste several lines") << two << true << Pos { 0, 3 } << Pos {} << QByteArray("1\n2\n3")
                                         << Lines { "abc1", "2", "3", "def" } << Pos { 2, 1 }
                                         << StampedAs { 0, -1, -1, 1 };
    QTest::newRow("TAB and 0xE4 typed") << two << true << Pos { 1, 3 } << Pos {} << QByteArray("\t\xe4")
                                        << Lines { "abc", "def\t\xe4" } << Pos { 1, 5 } << StampedAs { 0, 1 };
    QTest::newRow("a long line into the middle")
            << two << true << Pos { 0, 0 } << Pos {} << QByteArray(500, 'z')
            << Lines { QByteArray(500, 'z') + "abc", "def" } << Pos { 0, 500 } << StampedAs { 0, 1 };
    QTest::newRow("delete in a line") << two << false << Pos { 0, 1 } << Pos { 0, 2 } << QByteArray()
                                      << Lines { "ac", "def" } << Pos { 0, 1 } << StampedAs { 0, 1 };
    QTest::newRow("delete the line break") << two << false << Pos { 0, 3 } << Pos { 1, 0 } << QByteArray()
                                           << Lines { "abcdef" } << Pos { 0, 3 } << StampedAs { 0 };
    QTest::newRow("delete from a line's start into the next")
            << two << false << Pos { 0, 0 } << Pos { 1, 1 } << QByteArray() << Lines { "ef" } << Pos { 0, 0 }
            << StampedAs { 1 };
    QTest::newRow("delete everything") << two << false << Pos { 0, 0 } << Pos { 1, 3 } << QByteArray()
                                       << Lines { "" } << Pos { 0, 0 } << StampedAs { -1 };

    Lines many = manyLines();
    Lines joined { many.first(), many.at(1), many.at(2).left(5) + many.at(19990).mid(1) };
    joined.append(many.mid(19991));
    QTest::newRow("delete across whole blocks")
            << many << false << Pos { 2, 5 } << Pos { 19990, 1 } << QByteArray() << joined << Pos { 2, 5 }
            << counting(0, 3) + counting(19991, 20000);
    Lines split = many;
    split[12000] = many.at(12000).left(4);
    split.insert(12001, "new");
    split.insert(12002, many.at(12000).mid(4));
    QTest::newRow("Return in a middle block")
            << many << true << Pos { 12000, 4 } << Pos {} << QByteArray("\nnew\n") << split << Pos { 12002, 0 }
            << counting(0, 12001) + StampedAs { -1, -1 } + counting(12001, 20000);
}

void tst_LineStore::edits()
{
    QFETCH(Lines, lines);
    QFETCH(bool, inserting);
    QFETCH(Pos, from);
    QFETCH(Pos, to);
    QFETCH(QByteArray, text);
    QFETCH(Lines, after);
    QFETCH(Pos, end);
    QFETCH(StampedAs, stampedAs);

    // Narrow enough that some of the lines wrap.
    LineStore store;
    store.setWrapColumns(30);
    for (int i = 0; i < lines.size(); ++i)
        store.append(lines.at(i), stampOfLine(i));
    if (inserting) {
        QCOMPARE(store.insert(from, text), end);
    } else {
        store.remove(from, to);
        QCOMPARE(from, end);
    }
    QCOMPARE(contents(store), after);
    QCOMPARE(stampsOf(store), stampedAs);
    verifyConsistent(store);
    // Appending after an edit still goes below everything.
    store.append("appended");
    QCOMPARE(store.line(store.lineCount() - 1), QByteArrayView("appended"));
    QCOMPARE(store.lineCount(), (after == Lines { "" } ? 0 : after.size()) + 1);
}

void tst_LineStore::stampsKeepEveryTime()
{
    constexpr qint64 Day = 24 * 3600 * 1000;
    // Each a block's offsets cannot reach from the one before: a month on, a
    // clock set back, then a millisecond on again.
    const QList<qint64> times { FirstTime, FirstTime + 30 * Day, FirstTime - 25 * Day, FirstTime - 25 * Day + 1,
                                0, -FirstTime };
    LineStore store;
    for (qint64 time : times) {
        Stamp stamp;
        stamp.msecsSinceEpoch = time;
        store.append("line", stamp);
    }
    Stamp replied = stampOfLine(0);
    replied.durationUs = 412;
    store.append("reply", replied);
    store.append("typed");
    store.append("later", stampOfLine(1));

    for (int i = 0; i < times.size(); ++i) {
        QCOMPARE(store.stamp(i).msecsSinceEpoch, times.at(i));
        QVERIFY(!store.stamp(i).hasDuration());
    }
    QCOMPARE(store.stamp(times.size()).durationUs, 412);
    QVERIFY(!store.stamp(times.size() + 1).hasTime());
    QVERIFY(!store.stamp(times.size() + 2).hasDuration());
    QCOMPARE(store.stamp(times.size() + 2).msecsSinceEpoch, stampOfLine(1).msecsSinceEpoch);
    verifyConsistent(store);
}

void tst_LineStore::readsInOrderFromACopy_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("end");

    QTest::newRow("all") << qint64(0) << qint64(20000);
    QTest::newRow("across the end of a block") << qint64(7000) << qint64(7600);
    QTest::newRow("past the end") << qint64(19990) << qint64(30000);
    QTest::newRow("none") << qint64(5) << qint64(5);
}

// A saved log is read from a copy, line after line: the copy shares the
// text, keeps it when the log changes, and reads across blocks in order.
void tst_LineStore::readsInOrderFromACopy()
{
    QFETCH(qint64, first);
    QFETCH(qint64, end);

    const Lines lines = manyLines();
    LineStore store;
    for (int i = 0; i < lines.size(); ++i)
        store.append(lines.at(i), i % 3 ? stampOfLine(i) : Stamp());
    const LineStore copy = store;
    QCOMPARE(copy.line(12345).data(), store.line(12345).data());
    store.remove({ 0, 0 }, { 15000, 3 });
    store.append("after the copy");

    Lines read;
    StampedAs stamps;
    copy.forEachLine(first, end, [&](QByteArrayView text, Stamp stamp) {
        read.append(text.toByteArray());
        stamps.append(stamp.hasTime() ? int((stamp.msecsSinceEpoch - FirstTime) / 1000) : -1);
    });
    const qint64 last = std::min<qint64>(end, lines.size());
    QCOMPARE(read, lines.mid(first, last - first));
    for (qint64 i = first; i < last; ++i)
        QCOMPARE(stamps.at(i - first), i % 3 ? int(i) : -1);
}

QTEST_APPLESS_MAIN(tst_LineStore)
#include "tst_linestore.moc"
