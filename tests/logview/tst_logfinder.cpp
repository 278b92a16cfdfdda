#include "logfinder.h"
#include "numberedtrafficline.h"

#include <QtTest>

using Pos = LineStore::Pos;
using Lines = QList<QByteArray>;
using Direction = LogFinder::Direction;
using Result = LogFinder::Result;

Q_DECLARE_METATYPE(Pos)

namespace {

LineStore storeOf(const Lines &lines)
{
    LineStore store;
    for (const QByteArray &line : lines)
        store.append(line);
    return store;
}

constexpr int Marked[] = { 5, 50000, 99999 };

// Traffic lines over many blocks, "OFF" in a few of them.
LineStore manyBlocks()
{
    LineStore store;
    for (int i = 0; i < 100000; ++i)
        store.append(std::find(std::begin(Marked), std::end(Marked), i) != std::end(Marked)
                             ? "127.0.0.1:33333\t< 11> - OFF"
                             : numberedTrafficLine(i));
    return store;
}

struct Outcome
{
    bool found = false;
    Pos at;
    bool wrapped = false;
};

Outcome find(const LineStore &store, const QByteArray &pattern, Pos origin, Direction direction,
             bool matchCase)
{
    LogFinder finder(store);
    finder.start(pattern, origin, direction, matchCase);
    const Result result = finder.run();
    return { result == Result::Found, finder.matchStart(), finder.wrapped() };
}

} // namespace

class tst_LogFinder : public QObject
{
    Q_OBJECT

private slots:
    void finds_data();
    void finds();
    void foldsLatin1Case();
    void acrossManyBlocks_data();
    void acrossManyBlocks();
    void runsInSlices();
    void followsEditsAndAppends();
};

void tst_LogFinder::finds_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<Pos>("origin");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("found");
    QTest::addColumn<Pos>("at");
    QTest::addColumn<bool>("wrapped");

    const Lines three { "alpha", "beta OFF", "gamma" };
    const Lines twice { "a OFF", "b OFF" };
    QTest::newRow("found") << three << QByteArray("OFF") << Pos() << false << true << true << Pos { 1, 5 } << false;
    QTest::newRow("not found") << three << QByteArray("zeta") << Pos { 1, 2 } << false << true << false << Pos() << false;
    QTest::newRow("next after a match") << twice << QByteArray("OFF") << Pos { 0, 5 } << false << true << true << Pos { 1, 2 } << false;
    QTest::newRow("previous before a match") << twice << QByteArray("OFF") << Pos { 1, 2 } << true << true << true << Pos { 0, 2 } << false;
    QTest::newRow("next wraps to the start") << twice << QByteArray("OFF") << Pos { 1, 3 } << false << true << true << Pos { 0, 2 } << true;
    QTest::newRow("previous wraps to the end") << twice << QByteArray("OFF") << Pos { 0, 2 } << true << true << true << Pos { 1, 2 } << true;
    QTest::newRow("the only match, from its end, is found again")
            << three << QByteArray("OFF") << Pos { 1, 8 } << false << true << true << Pos { 1, 5 } << true;
    QTest::newRow("backward takes the last before the origin")
            << Lines { "OFF OFF OFF" } << QByteArray("OFF") << Pos { 0, 8 } << true << true << true << Pos { 0, 4 } << false;
    QTest::newRow("overlapping matches") << Lines { "aaaa" } << QByteArray("aa") << Pos { 0, 1 } << false << true << true << Pos { 0, 1 } << false;
    QTest::newRow("match case refuses another case")
            << Lines { "off" } << QByteArray("OFF") << Pos() << false << true << false << Pos() << false;
    QTest::newRow("ignoring case") << Lines { "x oFf" } << QByteArray("OFF") << Pos() << false << false << true << Pos { 0, 2 } << false;
    QTest::newRow("e acute, match case") << Lines { "caf\xc9" } << QByteArray("caf\xe9") << Pos() << false << true << false << Pos() << false;
    QTest::newRow("E acute, ignoring case") << Lines { "CAF\xc9" } << QByteArray("caf\xe9") << Pos() << false << false << true << Pos() << false;
    QTest::newRow("e acute, ignoring case") << Lines { "caf\xe9" } << QByteArray("CAF\xc9") << Pos() << false << false << true << Pos() << false;
    QTest::newRow("multiplication and division signs differ")
            << Lines { "\xd7" } << QByteArray("\xf7") << Pos() << false << false << false << Pos() << false;
    QTest::newRow("sharp s and y diaeresis differ")
            << Lines { "\xdf" } << QByteArray("\xff") << Pos() << false << false << false << Pos() << false;
    QTest::newRow("@ and ` differ") << Lines { "@[" } << QByteArray("`{") << Pos() << false << false << false << Pos() << false;
    QTest::newRow("a match over a line end is none")
            << Lines { "abc", "def" } << QByteArray("cd") << Pos() << false << true << false << Pos() << false;
    QTest::newRow("one over a line end, then a real one")
            << Lines { "abc", "def", "xcdx" } << QByteArray("cd") << Pos() << false << false << true << Pos { 2, 1 } << false;
    QTest::newRow("backward past one over a line end")
            << Lines { "xcdx", "abc", "def" } << QByteArray("cd") << Pos { 2, 3 } << true << true << true << Pos { 0, 1 } << false;
    QTest::newRow("pattern longer than any line")
            << Lines { "ab", "cd" } << QByteArray("abcd") << Pos() << false << true << false << Pos() << false;
    QTest::newRow("empty pattern") << three << QByteArray() << Pos() << false << true << false << Pos() << false;
    QTest::newRow("after empty lines") << Lines { "a", "", "", "x" } << QByteArray("x") << Pos() << false << true << true << Pos { 3, 0 } << false;
    QTest::newRow("origin past the end is clamped")
            << three << QByteArray("alpha") << Pos { 9, 9 } << false << true << true << Pos() << true;
}

void tst_LogFinder::finds()
{
    QFETCH(Lines, lines);
    QFETCH(QByteArray, pattern);
    QFETCH(Pos, origin);
    QFETCH(bool, backward);
    QFETCH(bool, matchCase);
    QFETCH(bool, found);
    QFETCH(Pos, at);
    QFETCH(bool, wrapped);

    const LineStore store = storeOf(lines);
    const Outcome outcome = find(store, pattern, origin, backward ? Direction::Backward : Direction::Forward, matchCase);
    QCOMPARE(outcome.found, found);
    if (!found)
        return;
    QCOMPARE(outcome.at, at);
    QCOMPARE(outcome.wrapped, wrapped);
}

// Every byte, against the fold written out one pair at a time.
void tst_LogFinder::foldsLatin1Case()
{
    QByteArray all(256 + 70, '\0');
    for (int i = 0; i < all.size(); ++i)
        all[i] = char(i % 256);
    QByteArray folded(all.size(), '\0');
    LogFinder::foldCase(all.constData(), all.size(), folded.data());
    for (int i = 0; i < all.size(); ++i) {
        const int c = i % 256;
        const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
        QCOMPARE(int(quint8(folded[i])), upper ? c + 0x20 : c);
    }
}

void tst_LogFinder::acrossManyBlocks_data()
{
    QTest::addColumn<Pos>("origin");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("wrapped");

    QTest::newRow("from the start") << Pos() << false << Marked[0] << false;
    QTest::newRow("next, blocks ahead") << Pos { Marked[0], 25 } << false << Marked[1] << false;
    QTest::newRow("next, into the last block") << Pos { Marked[1] + 1, 0 } << false << Marked[2] << false;
    QTest::newRow("next wraps over every block") << Pos { Marked[2], 25 } << false << Marked[0] << true;
    QTest::newRow("previous, blocks back") << Pos { Marked[2], 0 } << true << Marked[1] << false;
    QTest::newRow("previous wraps over every block") << Pos { Marked[0], 0 } << true << Marked[2] << true;
}

void tst_LogFinder::acrossManyBlocks()
{
    QFETCH(Pos, origin);
    QFETCH(bool, backward);
    QFETCH(int, line);
    QFETCH(bool, wrapped);

    const LineStore store = manyBlocks();
    QVERIFY(store.blockCount() > 10);
    for (const auto &[pattern, matchCase] : { std::pair { QByteArray("OFF"), true }, { QByteArray("oFf"), false } }) {
        const Outcome outcome = find(store, pattern, origin, backward ? Direction::Backward : Direction::Forward, matchCase);
        QVERIFY(outcome.found);
        QCOMPARE(outcome.at, (Pos { line, 24 }));
        QCOMPARE(outcome.wrapped, wrapped);
    }
    QVERIFY(!find(store, "OFFLINE", origin, Direction::Forward, false).found);
}

// With its deadline gone, each run() scans one block and comes back.
void tst_LogFinder::runsInSlices()
{
    const LineStore store = manyBlocks();
    LogFinder finder(store);
    finder.start("no such text", Pos(), Direction::Forward, false);
    int slices = 0;
    while (finder.run(QDeadlineTimer(0)) == Result::Running && slices < 1000)
        ++slices;
    QCOMPARE(finder.result(), Result::NotFound);
    // A block a call, and then the origin's block once more for the wrap.
    QCOMPARE(slices, store.blockCount());
}

void tst_LogFinder::followsEditsAndAppends()
{
    LineStore store = manyBlocks();
    LogFinder finder(store);

    // Appended during a search that has not yet passed the end: searched.
    finder.start("NEW", Pos { Marked[1], 0 }, Direction::Forward, true);
    QCOMPARE(finder.run(QDeadlineTimer(0)), Result::Running);
    store.append("NEW line");
    QCOMPARE(finder.run(), Result::Found);
    QCOMPARE(finder.matchStart(), (Pos { 100000, 0 }));
    QVERIFY(!finder.wrapped());
    QCOMPARE(finder.restarts(), 0);

    // An edit under a running search starts it again, over the new text.
    finder.start("OFF", Pos { Marked[0] + 1, 0 }, Direction::Forward, true);
    QCOMPARE(finder.run(QDeadlineTimer(0)), Result::Running);
    store.remove({ Marked[1], 0 }, { Marked[1] + 1, 0 });
    QCOMPARE(finder.run(), Result::Found);
    QCOMPARE(finder.restarts(), 1);
    QCOMPARE(finder.matchStart(), (Pos { Marked[2] - 1, 24 }));

    // Between searches: a typed match is found, a removed one is not.
    store.insert({ 10, 0 }, "OFF typed\n");
    QCOMPARE(find(store, "OFF", Pos { 6, 0 }, Direction::Forward, true).at, (Pos { 10, 0 }));
    store.clear();
    store.append("nothing here");
    QVERIFY(!find(store, "OFF", Pos { 6, 0 }, Direction::Forward, true).found);
}

QTEST_APPLESS_MAIN(tst_LogFinder)
#include "tst_logfinder.moc"
