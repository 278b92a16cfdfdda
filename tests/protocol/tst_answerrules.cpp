#include "answerrules.h"
#include "udp_routines.h"

#include <QtTest>

class tst_AnswerRules : public QObject
{
    Q_OBJECT

private slots:
    void answer_data();
    void answer();
    void ledAfterReply_data();
    void ledAfterReply();
    void framesCarryTheLed();
};

void tst_AnswerRules::answer_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("ledBefore");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ledAfter");

    const auto hex = [](const char *digits) { return QByteArray::fromHex(digits); };
    QTest::newRow("toggle turns on") << hex("7b017d") << false << false << hex("7b0b7d4f4e") << true;
    QTest::newRow("toggle turns off") << hex("7b017d") << true << false << hex("7b0b7d4f4646") << false;
    QTest::newRow("toggle text ignored") << hex("7b017d4f4646") << false << false << hex("7b0b7d4f4e") << true;
    QTest::newRow("200 gets an empty frame") << hex("7bc87d4869") << true << false << hex("7bc87d") << true;
    QTest::newRow("other acknowledged") << hex("7b057d78797a") << false << false << hex("7bff7d41434b") << false;
    QTest::newRow("11 ON only acknowledged") << hex("7b0b7d4f4e") << false << false << hex("7bff7d41434b") << false;
    QTest::newRow("command 0 acknowledged") << hex("7b007d") << true << false << hex("7bff7d41434b") << true;
    QTest::newRow("255 acknowledged") << hex("7bff7d41434b") << false << false << hex("7bff7d41434b") << false;
    QTest::newRow("echo: toggle still flips") << hex("7b017d") << false << true << hex("7b017d") << true;
    QTest::newRow("echo: 200 with text") << hex("7bc87d4869") << false << true << hex("7bc87d4869") << false;
    QTest::newRow("echo: bytes kept") << hex("7b077d00ff7b7d") << true << true << hex("7b077d00ff7b7d") << true;
}

void tst_AnswerRules::answer()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, ledBefore);
    QFETCH(bool, echo);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ledAfter);

    const TUDP_Data data = CommandFrame::unpackCommand(command, {}, 0, {}, 0);
    const AnswerRules::Answer answer = AnswerRules::answer(data.Cmd, data.OptParam, ledBefore, echo);
    QCOMPARE(CommandFrame::build(answer.cmd, answer.text).toHex(), reply.toHex());
    QCOMPARE(answer.ledOn, ledAfter);
}

void tst_AnswerRules::ledAfterReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ledBefore");
    QTest::addColumn<bool>("ledAfter");

    const auto hex = [](const char *digits) { return QByteArray::fromHex(digits); };
    QTest::newRow("ON sets") << hex("7b0b7d4f4e") << false << true;
    QTest::newRow("OFF clears") << hex("7b0b7d4f4646") << true << false;
    QTest::newRow("lower case leaves") << hex("7b0b7d6f6e") << false << false;
    QTest::newRow("trailing blank leaves") << hex("7b0b7d4f4e20") << false << false;
    QTest::newRow("trailing zero byte leaves") << hex("7b0b7d4f464600") << true << true;
    QTest::newRow("empty leaves") << hex("7b0b7d") << true << true;
    QTest::newRow("ON under another command leaves") << hex("7bff7d4f4e") << false << false;
    QTest::newRow("ON under 267's low byte leaves") << hex("7b0c7d4f4e") << false << false;
}

void tst_AnswerRules::ledAfterReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ledBefore);
    QFETCH(bool, ledAfter);

    TUDP_Data data;
    data.RawText = reply;
    CommandFrame::unpackReply(data);
    QCOMPARE(AnswerRules::ledAfterReply(data.Cmd, data.OptParam, ledBefore), ledAfter);
}

void tst_AnswerRules::framesCarryTheLed()
{
    bool led = false;
    QVERIFY(AnswerRules::answerFrame(QByteArray::fromHex("7b01"), &led).isNull());
    QVERIFY(!led);
    QCOMPARE(AnswerRules::answerFrame(QByteArray::fromHex("7b017d"), &led), QByteArray::fromHex("7b0b7d4f4e"));
    QVERIFY(led);
    QCOMPARE(AnswerRules::answerFrame(QByteArray::fromHex("7b017d"), &led), QByteArray::fromHex("7b0b7d4f4646"));
    QVERIFY(!led);

    bool echoLed = false;
    QCOMPARE(AnswerRules::answerFrame(QByteArray::fromHex("7b017d41"), &echoLed, true),
             QByteArray::fromHex("7b017d41"));
    QVERIFY(echoLed);
}

QTEST_APPLESS_MAIN(tst_AnswerRules)
#include "tst_answerrules.moc"
