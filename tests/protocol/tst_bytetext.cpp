#include "bytetext.h"

#include <QtTest>

class tst_ByteText : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void readsEscapes_data();
    void readsEscapes();
};

void tst_ByteText::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("printable stays") << QByteArray("Hi Quirnel") << QByteArray("Hi Quirnel");
    QTest::newRow("controls, high bytes, zero") << QByteArray::fromHex("000a7f80ff")
                                                << QByteArray("\\x00\\x0a\\x7f\\x80\\xff");
    QTest::newRow("backslash escaped") << QByteArray("a\\xb") << QByteArray("a\\x5cxb");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_ByteText::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(ByteText::escaped(bytes), text);
    QCOMPARE(ByteText::unescaped(text).value_or("(refused)").toHex(), bytes.toHex());
}

void tst_ByteText::readsEscapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("double backslash") << QByteArray("a\\\\b") << true << QByteArray("a\\b");
    QTest::newRow("upper-case digits") << QByteArray("\\xFF\\x0A") << true << QByteArray::fromHex("ff0a");
    QTest::newRow("escape at the end") << QByteArray("ON\\x00") << true << QByteArray("ON", 3);
    QTest::newRow("lone backslash at the end") << QByteArray("ON\\") << false << QByteArray();
    QTest::newRow("one digit at the end") << QByteArray("\\x4") << false << QByteArray();
    QTest::newRow("not hex") << QByteArray("\\xg0") << false << QByteArray();
    QTest::newRow("other letter") << QByteArray("\\n") << false << QByteArray();
}

void tst_ByteText::readsEscapes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const auto read = ByteText::unescaped(text);
    QCOMPARE(read.has_value(), valid);
    if (valid)
        QCOMPARE(read->toHex(), bytes.toHex());
}

QTEST_APPLESS_MAIN(tst_ByteText)
#include "tst_bytetext.moc"
