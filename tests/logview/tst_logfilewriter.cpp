#include "linetimetext.h"
#include "logfilewriter.h"

#include <QDateTime>
#include <QtTest>

#include <ctime>

using Stamp = LineStore::Stamp;

// A saved log's lines and their times, byte for byte.
class tst_LogFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void timeText_data();
    void timeText();
    void fileLine_data();
    void fileLine();
};

// Times are local: the test takes a zone with a summer time of its own.
void tst_LogFileWriter::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        QSKIP("needs the system's time zone data (tzdata)");
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

void tst_LogFileWriter::timeText_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("winter") << QList<qint64> { 1797407112345 } << QStringList { "2026-12-16T08:45:12.345+01:00" };
    QTest::newRow("summer") << QList<qint64> { 1782900000000 } << QStringList { "2026-07-01T12:00:00.000+02:00" };
    // One formatter for the lines in turn, as a save uses it.
    QTest::newRow("into the next second and back")
            << QList<qint64> { 1797407112999, 1797407113000, 1797407112500 }
            << QStringList { "2026-12-16T08:45:12.999+01:00", "2026-12-16T08:45:13.000+01:00",
                             "2026-12-16T08:45:12.500+01:00" };
    QTest::newRow("clocks go back") << QList<qint64> { 1792889999999, 1792890000000 }
                                    << QStringList { "2026-10-25T02:59:59.999+02:00", "2026-10-25T02:00:00.000+01:00" };
    QTest::newRow("before 1970") << QList<qint64> { -1, -1000 }
                                 << QStringList { "1970-01-01T00:59:59.999+01:00", "1970-01-01T00:59:59.000+01:00" };
}

void tst_LogFileWriter::timeText()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QStringList, texts);

    LineTimeText formatter;
    for (int i = 0; i < times.size(); ++i) {
        QByteArray out("x");
        formatter.append(out, times.at(i));
        QCOMPARE(QString::fromLatin1(out.mid(1)), texts.at(i));
        // Read back to the same moment, in whichever hour of a double one.
        QCOMPARE(QDateTime::fromString(texts.at(i), Qt::ISODateWithMs).toMSecsSinceEpoch(), times.at(i));
    }
}

void tst_LogFileWriter::fileLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<bool>("withTimes");
    QTest::addColumn<QByteArray>("saved");

    const qint64 none = Stamp::None;
    QTest::newRow("Latin-1 bytes as they are") << QByteArray("a\t\xe9\xff\\x0a") << none << false
                                               << QByteArray("a\t\xe9\xff\\x0a\n");
    QTest::newRow("line feed inside") << QByteArray("a\nb\n") << none << false << QByteArray("a\\x0ab\\x0a\n");
    QTest::newRow("empty line") << QByteArray() << none << false << QByteArray("\n");
    QTest::newRow("with its time") << QByteArray("a") << qint64(1797407112345) << true
                                   << QByteArray("2026-12-16T08:45:12.345+01:00\ta\n");
    QTest::newRow("no time: empty first column") << QByteArray("typed") << none << true << QByteArray("\ttyped\n");
    QTest::newRow("time not asked for") << QByteArray("a") << qint64(1797407112345) << false << QByteArray("a\n");
}

void tst_LogFileWriter::fileLine()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, time);
    QFETCH(bool, withTimes);
    QFETCH(QByteArray, saved);

    LineTimeText times;
    Stamp stamp;
    stamp.msecsSinceEpoch = time;
    QByteArray out;
    LogFileWriter::appendFileLine(out, text, stamp, withTimes ? &times : nullptr);
    QCOMPARE(out, saved);
}

QTEST_APPLESS_MAIN(tst_LogFileWriter)
#include "tst_logfilewriter.moc"
