#include "udp_routines.h"

#include <QtTest>

class tst_CommandFrame : public QObject
{
    Q_OBJECT

private slots:
    void recognise_data();
    void recognise();
    void unpack_data();
    void unpack();
    void build_data();
    void build();
    void trafficLine_data();
    void trafficLine();
};

void tst_CommandFrame::recognise_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("frame");

    QTest::newRow("toggle") << QByteArray::fromHex("7b017d") << true;
    QTest::newRow("close brace as command") << QByteArray::fromHex("7b7d7d") << true;
    QTest::newRow("open brace as command") << QByteArray::fromHex("7b7b7d") << true;
    QTest::newRow("with text") << QByteArray::fromHex("7bc87d") + "Hi Quirnel" << true;
    QTest::newRow("zero command, zero byte in text") << QByteArray::fromHex("7b007d00ff7b") << true;
    QTest::newRow("byte 2 not close") << QByteArray::fromHex("7b61627d") << false;
    QTest::newRow("open alone") << QByteArray::fromHex("7b") << false;
    QTest::newRow("two bytes") << QByteArray::fromHex("7b78") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("text") << QByteArray("hello") << false;
    QTest::newRow("byte 0 not open") << QByteArray::fromHex("7d017d") << false;
}

void tst_CommandFrame::recognise()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, frame);
    QCOMPARE(CommandFrame::isFrame(datagram), frame);
}

void tst_CommandFrame::unpack_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("cmdDigits");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("toggle, no text") << QByteArray::fromHex("7b017d") << 1 << QByteArray("1")
                                     << QByteArray();
    QTest::newRow("brace command") << QByteArray::fromHex("7b7d7d") << 125 << QByteArray("125")
                                   << QByteArray();
    QTest::newRow("high byte") << QByteArray::fromHex("7bff7d") + "ACK" << 255 << QByteArray("255")
                               << QByteArray("ACK");
    QTest::newRow("any bytes after head") << QByteArray::fromHex("7b057d7b007d80ff") << 5
                                          << QByteArray("5") << QByteArray::fromHex("7b007d80ff");
}

void tst_CommandFrame::unpack()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, cmd);
    QFETCH(QByteArray, cmdDigits);
    QFETCH(QByteArray, text);

    const TUDP_Data command =
            CommandFrame::unpackCommand(datagram, "127.0.0.1", 5000, "0.0.0.0", 33333);
    QCOMPARE(command.RawText, datagram);
    QCOMPARE(command.CmdText, cmdDigits);
    QCOMPARE(command.Cmd, cmd);
    QCOMPARE(command.OptParam, text);
    QCOMPARE(command.PeerIP, QByteArray("127.0.0.1"));
    QCOMPARE(command.PeerPort, 5000);
    QCOMPARE(command.LocalIP, QByteArray("0.0.0.0"));
    QCOMPARE(command.LocalPort, 33333);

    TUDP_Data reply;
    reply.RawText = datagram;
    CommandFrame::unpackReply(reply);
    QCOMPARE(reply.CmdText, datagram.mid(1, 1));
    QCOMPARE(reply.Cmd, cmd);
    QCOMPARE(reply.OptParam, text);
    QVERIFY(reply.LocalIP.isEmpty());
    QCOMPARE(reply.LocalPort, 0);
}

void tst_CommandFrame::build_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("default command") << 200 << QByteArray("Hi Quirnel")
                                     << QByteArray::fromHex("7bc87d") + "Hi Quirnel";
    QTest::newRow("300 keeps low byte") << 300 << QByteArray() << QByteArray::fromHex("7b2c7d");
    QTest::newRow("-1 is 255") << -1 << QByteArray() << QByteArray::fromHex("7bff7d");
    QTest::newRow("zero and braces pass") << 0 << QByteArray::fromHex("7b007dff")
                                          << QByteArray::fromHex("7b007d7b007dff");
}

void tst_CommandFrame::build()
{
    QFETCH(int, cmd);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, frame);

    const QByteArray built = CommandFrame::build(cmd, text);
    QCOMPARE(built, frame);
    QVERIFY(CommandFrame::isFrame(built));
    TUDP_Data back;
    back.RawText = built;
    CommandFrame::unpackReply(back);
    QCOMPARE(back.Cmd, cmd & 0xFF);
    QCOMPARE(back.OptParam, text);
}

void tst_CommandFrame::trafficLine_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("three digits") << 200 << QByteArray("Hi Quirnel")
                                  << QByteArray("192.168.1.200:33334\t<200> - Hi Quirnel");
    QTest::newRow("one digit") << 1 << QByteArray("ON") << QByteArray("192.168.1.200:33334\t<  1> - ON");
    QTest::newRow("five") << 5 << QByteArray() << QByteArray("192.168.1.200:33334\t<  5> - ");
    QTest::newRow("never cut") << 1000 << QByteArray("x") << QByteArray("192.168.1.200:33334\t<1000> - x");
    QTest::newRow("minus counts") << -1 << QByteArray() << QByteArray("192.168.1.200:33334\t< -1> - ");
    QTest::newRow("bytes unchanged") << 300 << QByteArray::fromHex("00ff")
                                     << QByteArray("192.168.1.200:33334\t<300> - ") + QByteArray::fromHex("00ff");
}

void tst_CommandFrame::trafficLine()
{
    QFETCH(int, cmd);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, line);
    QCOMPARE(::trafficLine("192.168.1.200", "33334", cmd, text), line);
}

QTEST_APPLESS_MAIN(tst_CommandFrame)
#include "tst_commandframe.moc"
