#include "integertext.h"

#include <QtTest>

class tst_IntegerText : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void format_data();
    void format();
};

void tst_IntegerText::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "200" << true << 200;
    QTest::newRow("leading blanks") << " 12" << true << 12;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("minus") << "-5" << true << -5;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
    QTest::newRow("dollar hex") << "$FF" << true << 255;
    QTest::newRow("x hex") << "x1f" << true << 31;
    QTest::newRow("X hex") << "X1F" << true << 31;
    QTest::newRow("0x hex") << "0x10" << true << 16;
    QTest::newRow("0X hex") << "0X10" << true << 16;
    QTest::newRow("negative hex") << "-0x10" << true << -16;
    QTest::newRow("all bits set") << "$FFFFFFFF" << true << -1;
    QTest::newRow("top bit") << "$80000000" << true << int(-2147483648LL);
    QTest::newRow("zeros don't count") << "$000000000001" << true << 1;
    QTest::newRow("blank then sign then hex") << "  -$1" << true << -1;

    QTest::newRow("overflow") << "2147483648" << false << 0;
    QTest::newRow("underflow") << "-2147483649" << false << 0;
    QTest::newRow("huge") << "99999999999999999999" << false << 0;
    QTest::newRow("nine hex digits") << "$100000000" << false << 0;
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("lone dollar") << "$" << false << 0;
    QTest::newRow("lone 0x") << "0x" << false << 0;
    QTest::newRow("lone sign") << "-" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("underscore") << "0x1_0" << false << 0;
    QTest::newRow("two signs") << "+-1" << false << 0;
    QTest::newRow("blank after sign") << "- 1" << false << 0;
    QTest::newRow("tab is no blank") << "\t1" << false << 0;
    QTest::newRow("hex digit in decimal") << "12a" << false << 0;
    QTest::newRow("decimal point") << "1.0" << false << 0;
    QTest::newRow("double prefix") << "$0x1" << false << 0;
    QTest::newRow("wide digit") << QString::fromUtf8("\xd9\xa1") << false << 0;
}

void tst_IntegerText::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    const std::optional<qint32> parsed = parseInteger(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
}

void tst_IntegerText::format_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("port") << 33333 << QByteArray("33333");
    QTest::newRow("negative") << -42 << QByteArray("-42");
    QTest::newRow("smallest") << int(-2147483648LL) << QByteArray("-2147483648");
}

void tst_IntegerText::format()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(formatInteger(value), text);
    QCOMPARE(parseInteger(QString::fromLatin1(text)), std::optional<qint32>(value));
}

QTEST_APPLESS_MAIN(tst_IntegerText)
#include "tst_integertext.moc"
