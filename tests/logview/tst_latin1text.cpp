#include "latin1text.h"

#include <QtTest>

class tst_Latin1Text : public QObject
{
    Q_OBJECT

private slots:
    void converts_data();
    void converts();
};

void tst_Latin1Text::converts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("empty") << QString() << QByteArray() << true << QByteArray();
    QTest::newRow("Latin-1 letters") << QString::fromLatin1("\xe4\xdf\xff") << QByteArray("\xe4\xdf\xff")
                                     << true << QByteArray("\xe4\xdf\xff");
    QTest::newRow("no one-byte form keeps its place")
            << QStringLiteral("a\u20ac\U0001F600b") << QByteArray("a???b") << false << QByteArray("a???b");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QByteArray("a\r\nb") << true << QByteArray("a\nb");
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << QByteArray("a\rb") << true << QByteArray("a\nb");
    QTest::newRow("Unicode separators") << QStringLiteral("a\u2028b\u2029") << QByteArray("a?b?") << false
                                        << QByteArray("a\nb\n");
    QTest::newRow("0 character") << QString::fromLatin1("a\0b", 3) << QByteArray("a\0b", 3) << true
                                 << QByteArray("ab");
}

// A datagram gets every byte as given or nothing; a log gets lines.
void tst_Latin1Text::converts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exact);
    QFETCH(QByteArray, logged);

    const Latin1Text converted = toLatin1Text(text);
    QCOMPARE(converted.bytes, bytes);
    QCOMPARE(converted.exact, exact);
    QCOMPARE(toLogText(text), logged);
}

QTEST_APPLESS_MAIN(tst_Latin1Text)
#include "tst_latin1text.moc"
