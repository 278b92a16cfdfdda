#include "hosttext.h"

#include <QtTest>

class tst_HostText : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
};

void tst_HostText::classify_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("address");

    const int dotted = int(HostKind::DottedDecimal);
    const int local = int(HostKind::Localhost);
    const int numeric = int(HostKind::Numeric);
    const int name = int(HostKind::Name);
    QTest::newRow("board") << "192.168.1.200" << dotted << "192.168.1.200";
    QTest::newRow("loopback") << "127.0.0.1" << dotted << "127.0.0.1";
    QTest::newRow("leading zero is decimal") << "010.0.0.010" << dotted << "10.0.0.10";
    QTest::newRow("leading zero, not octal") << "0127.000.000.001" << dotted << "127.0.0.1";
    QTest::newRow("each part's largest") << "255.0.199.9" << dotted << "255.0.199.9";
    QTest::newRow("broadcast") << "255.255.255.255" << dotted << "255.255.255.255";
    QTest::newRow("localhost") << "localhost" << local << "127.0.0.1";
    QTest::newRow("LOCALHOST") << "LOCALHOST" << local << "127.0.0.1";
    QTest::newRow("LocalHost") << "LocalHost" << local << "127.0.0.1";
    // The resolver's own number forms, which would give other addresses.
    QTest::newRow("octal short form") << "010.1" << numeric << "";
    QTest::newRow("hex short form") << "0x7f.1" << numeric << "";
    QTest::newRow("hex part") << "0x7f.0.0.1" << numeric << "";
    QTest::newRow("hex last part") << "127.0.0.0x1" << numeric << "";
    QTest::newRow("bare 0x") << "1.0x" << numeric << "";
    QTest::newRow("one number") << "2130706433" << numeric << "";
    QTest::newRow("short form") << "127.1" << numeric << "";
    QTest::newRow("three parts") << "1.2.3" << numeric << "";
    QTest::newRow("five parts") << "1.2.3.4.5" << numeric << "";
    QTest::newRow("part over 255") << "256.1.1.1" << numeric << "";
    QTest::newRow("last part over 255") << "127.0.0.256" << numeric << "";
    QTest::newRow("empty part") << "1..3.4" << numeric << "";
    QTest::newRow("trailing dot") << "1.2.3.4." << numeric << "";
    QTest::newRow("blank before") << " 1.2.3.4" << numeric << "";
    QTest::newRow("blank after") << "1.2.3.4 " << numeric << "";
    QTest::newRow("no-break space after") << QString::fromUtf8("1.2.3.4\u00a0") << numeric << "";
    QTest::newRow("name ending in a number") << "board.1" << numeric << "";
    // IDNA hands the resolver ASCII digits and dots for these.
    QTest::newRow("full-width digits") << QString::fromUtf8("\uff11\uff12\uff17.0.0.1") << numeric << "";
    QTest::newRow("ideographic full stops")
            << QString::fromUtf8("127\u30020\u30020\u30021") << numeric << "";
    QTest::newRow("blank inside") << "1. 2.3.4" << numeric << "";
    QTest::newRow("blank inside the last part") << "1.2.3.4 5" << name << "";
    QTest::newRow("host name") << "board.local" << name << "";
    QTest::newRow("digits, then a name") << "10.0.0.1.board" << name << "";
    QTest::newRow("hex digits after 0x in a name") << "board.0xg" << name << "";
    QTest::newRow("localhost with dot") << "localhost." << name << "";
    QTest::newRow("empty") << "" << name << "";
}

void tst_HostText::classify()
{
    QFETCH(QString, host);
    QFETCH(int, kind);
    QFETCH(QString, address);

    QCOMPARE(int(classifyHost(host)), kind);
    const auto literal = literalAddress(host);
    QCOMPARE(literal.has_value(), !address.isEmpty());
    if (literal)
        QCOMPARE(literal->toString(), address);
    // The reply path reads the same texts the same way, and writes them back.
    const auto dotted = dottedDecimalAddress(host.toLatin1());
    QCOMPARE(dotted.has_value(), kind == int(HostKind::DottedDecimal));
    if (dotted)
        QCOMPARE(dottedDecimalText(*dotted), address.toLatin1());
}

QTEST_APPLESS_MAIN(tst_HostText)
#include "tst_hosttext.moc"
