#include "formcontrols.h"
#include "processstats.h"
#include "testmain.h"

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

VANTREL_GUI_TEST_MAIN(tst_LogMemory)
#include "tst_logmemory.moc"
