#include "formcontrols.h"
#include "loopbackpeer.h"
#include "numberedframes.h"
#include "processstats.h"
#include "testmain.h"
#include "waitinloop.h"

#include <atomic>
#include <thread>

#include <QScrollBar>

namespace {

constexpr int Lines = 1000000;
// What a line of the window's own traffic may cost the log, all told.
constexpr double MaxBytesPerLine = 64;

QByteArray trafficLine(int number)
{
    return "192.168.1.200:33333\t<  5> - " + QByteArray::number(number).rightJustified(8, '0');
}

} // namespace

class tst_LogMemory : public QObject
{
    Q_OBJECT

private slots:
    void millionLinesStaySmallAndExact();
    void ceilingDropsOldestLines();
};

void tst_LogMemory::millionLinesStaySmallAndExact()
{
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    LogView *log = c.boardCommandLog;
    QCoreApplication::processEvents();
    const qint64 before = ProcessStats::residentKiB();
    QVERIFY(before > 0);

    for (int i = 0; i < Lines; ++i) {
        log->appendLine(trafficLine(i));
        // The event loop turns as it does between datagrams: frames are painted.
        if (i % 5000 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const qint64 after = ProcessStats::residentKiB();
    const double perLine = (after - before) * 1024.0 / Lines;
    qInfo("%d lines: RSS %lld -> %lld KiB, %.1f bytes a line", Lines, before, after, perLine);
    QVERIFY2(perLine <= MaxBytesPerLine, qPrintable(QStringLiteral("%1 bytes a line").arg(perLine)));

    QCOMPARE(log->document()->blockCount(), Lines);
    for (int number : { 0, Lines / 2, Lines - 1 })
        QCOMPARE(log->document()->findBlockByNumber(number).text(), QString::fromLatin1(trafficLine(number)));
    // The view kept to the end all along.
    QTRY_COMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    QVERIFY(log->firstVisibleLine() > Lines - 20);
}

// Past its ceiling a log drops its oldest lines, one line at the top says how
// many, and the window goes on answering every command.
void tst_LogMemory::ceilingDropsOldestLines()
{
    constexpr int Count = 5000;
    constexpr qint64 Ceiling = 32 * 1024;

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    c.echo->setChecked(true);
    QVERIFY(c.boardCommandLog->memoryCeiling() > Ceiling);
    c.boardCommandLog->setMemoryCeiling(Ceiling);
    const quint16 port = form.listenPort();
    LoopbackPeer client;
    QVERIFY(client.isOpen());

    std::atomic<bool> sent { false };
    std::thread sender([&] {
        for (int i = 0; i < Count; ++i) {
            client.send(port, numbered(5, i));
            // A pace the window keeps, so that nothing is lost on the way.
            if (i % 50 == 49)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sent = true;
    });
    QList<int> answers;
    waitInLoop([&] {
        client.drain([&](const QByteArray &reply) { answers.append(numberIn(reply)); });
        return sent && answers.size() >= Count;
    }, 60000);
    sender.join();
    QCOMPARE(answers.size(), Count);

    const LineStore &store = c.boardCommandLog->lines();
    QVERIFY(store.characterCount() + 4 * store.lineCount() <= Ceiling);
    const qint64 dropped = c.boardCommandLog->droppedLines();
    QVERIFY(dropped > 0);
    QCOMPARE(store.line(0).toByteArray(),
             "[" + QByteArray::number(dropped) + " older lines dropped: this log reached its memory limit]");
    // Only the newest are kept, each once and in order, after that one line.
    QCOMPARE(store.lineCount(), 1 + Count - dropped);
    for (qint64 i = 1; i < store.lineCount(); ++i) {
        const QByteArray line = store.line(i).toByteArray();
        QCOMPARE(line.mid(line.indexOf("> - ") + 4, 8).toInt(), int(dropped + i - 1));
    }
    // The answers' log had no ceiling of its own this small: it kept all.
    QCOMPARE(c.answerLog->lines().lineCount(), qint64(Count));

    c.boardCommandLog->clear();
    QCOMPARE(c.boardCommandLog->droppedLines(), 0);
}

VANTREL_GUI_TEST_MAIN(tst_LogMemory)
#include "tst_logmemory.moc"
