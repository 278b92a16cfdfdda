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
    QTest::newRow("part over 255") << "256.1.1.1" << name << "";
    QTest::newRow("last part over 255") << "127.0.0.256" << name << "";
    QTest::newRow("short form") << "127.1" << name << "";
    QTest::newRow("three parts") << "1.2.3" << name << "";
    QTest::newRow("five parts") << "1.2.3.4.5" << name << "";
    QTest::newRow("empty part") << "1..3.4" << name << "";
    QTest::newRow("trailing dot") << "1.2.3.4." << name << "";
    QTest::newRow("hex part") << "0x7f.0.0.1" << name << "";
    QTest::newRow("blank before") << " 1.2.3.4" << name << "";
    QTest::newRow("blank after") << "1.2.3.4 " << name << "";
    QTest::newRow("blank inside") << "1. 2.3.4" << name << "";
    QTest::newRow("host name") << "board.local" << name << "";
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
