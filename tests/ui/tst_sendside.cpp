#include "fakeboard.h"
#include "formcontrols.h"
#include "logviewaccessible.h"
#include "messagebox.h"
#include "messageboxcatcher.h"
#include "testmain.h"

#include <QAccessible>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QToolTip>
#include <QUdpSocket>

#include <thread>

namespace {

const QString SendFailed = QStringLiteral("Fehler beim Senden....");

struct ScriptedReply
{
    QByteArray bytes;
    bool fromOtherPort = false;
};

// What a log's tooltip says for one of its lines, the pointer resting on it.
QString tooltipOfLine(LogView *log, qint64 line)
{
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(log)->textInterface();
    const QRect global = text->characterRect(int(log->lines().position({ line, 0 })));
    const QPoint at = log->viewport()->mapFromGlobal(global.center());
    QHelpEvent help(QEvent::ToolTip, at, log->viewport()->mapToGlobal(at));
    QApplication::sendEvent(log->viewport(), &help);
    return QToolTip::text();
}

} // namespace

Q_DECLARE_METATYPE(QList<ScriptedReply>)

class tst_SendSide : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogViewAccessible::install(); }
    void exchange_data();
    void exchange();
    void refusedInput_data();
    void refusedInput();
    void closedPortFails();
    void emptyReplyEndsWaitAtOnce();
    void toggleAsksForOppositeState();
    void localhostInAnyCase();
    void replyLineTellsItsTimeAndRoundTrip();

private:
    void pointAt(FormControls &c, quint16 port)
    {
        c.address->setText(QStringLiteral("127.0.0.1"));
        c.port->setText(QString::number(port));
    }
};

void tst_SendSide::exchange_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("ledBefore");
    QTest::addColumn<QList<ScriptedReply>>("replies");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("sentLine");
    QTest::addColumn<QString>("replyLine");
    QTest::addColumn<bool>("ledAfter");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");

    const QByteArray greeting = QByteArray::fromHex("7bc87d") + "Hi Quirnel";
    const QByteArray ledOn = QByteArray::fromHex("7b0b7d") + "ON";
    QTest::newRow("defaults, silence") << "200" << false << QList<ScriptedReply>() << greeting
                                       << "<200> - Hi Quirnel" << "" << false << "No Response after 500ms!" << "";
    QTest::newRow("LED on") << "200" << false << QList<ScriptedReply> { { ledOn } } << greeting
                            << "<200> - Hi Quirnel" << "< 11> - ON" << true << "" << "";
    QTest::newRow("LED off") << "200" << true << QList<ScriptedReply> { { QByteArray::fromHex("7b0b7d") + "OFF" } }
                             << greeting << "<200> - Hi Quirnel" << "< 11> - OFF" << false << "" << "";
    QTest::newRow("lower-case on is logged only")
            << "200" << false << QList<ScriptedReply> { { QByteArray::fromHex("7b0b7d") + "on" } }
            << greeting << "<200> - Hi Quirnel" << "< 11> - on" << false << "" << "";
    QTest::newRow("ON with another command")
            << "200" << false << QList<ScriptedReply> { { QByteArray::fromHex("7b0c7d") + "ON" } }
            << greeting << "<200> - Hi Quirnel" << "< 12> - ON" << false << "" << "";
    QTest::newRow("reply from another port ignored")
            << "200" << false << QList<ScriptedReply> { { ledOn, true } } << greeting
            << "<200> - Hi Quirnel" << "" << false << "" << "";
    QTest::newRow("non-frame ignored silently")
            << "200" << false << QList<ScriptedReply> { { "hello" } } << greeting
            << "<200> - Hi Quirnel" << "" << false << "" << "";
    QTest::newRow("command 300 sends byte 44")
            << "300" << false << QList<ScriptedReply> { { QByteArray::fromHex("7bff7d") + "ACK" } }
            << QByteArray::fromHex("7b2c7d") + "Hi Quirnel" << "<300> - Hi Quirnel" << "<255> - ACK"
            << false << "" << "";
    QTest::newRow("command $FF") << "$FF" << false << QList<ScriptedReply>()
                                 << QByteArray::fromHex("7bff7d") + "Hi Quirnel" << "<255> - Hi Quirnel"
                                 << "" << false << "No Response after 500ms!" << "";
    QTest::newRow("reply too long") << "200" << false << QList<ScriptedReply> { { QByteArray(9000, '{') } }
                                    << greeting << "<200> - Hi Quirnel" << "" << false << SendFailed
                                    << "The reply is 9000 bytes long; the longest taken is 8192 bytes.";
}

void tst_SendSide::exchange()
{
    QFETCH(QString, command);
    QFETCH(bool, ledBefore);
    QFETCH(QList<ScriptedReply>, replies);
    QFETCH(QByteArray, sent);
    QFETCH(QString, sentLine);
    QFETCH(QString, replyLine);
    QFETCH(bool, ledAfter);
    QFETCH(QString, message);
    QFETCH(QString, reason);

    FakeBoard board([&](const QByteArray &) {
        std::vector<FakeBoard::Reply> out;
        for (const ScriptedReply &r : replies)
            out.push_back({ r.bytes, r.fromOtherPort });
        return out;
    });
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    pointAt(c, board.port());
    c.command->setText(command);
    c.led->setChecked(ledBefore);

    QTest::mouseClick(c.sendButton, Qt::LeftButton);

    QVERIFY(board.waitForRequests(1, 2000));
    QCOMPARE(board.received(), QList<QByteArray> { sent });
    const QString origin = QStringLiteral("127.0.0.1:%1\t").arg(board.port());
    QCOMPARE(logLines(c.sentLog), QStringList { origin + sentLine });
    QCOMPARE(logLines(c.replyLog), replyLine.isEmpty() ? QStringList() : QStringList { origin + replyLine });
    QCOMPARE(c.led->isChecked(), ledAfter);
    QCOMPARE(boxes.texts(), message.isEmpty() ? QStringList() : QStringList { message });
    if (!message.isEmpty()) {
        QCOMPARE(boxes.boxes().first().title, applicationTitle(QCoreApplication::applicationFilePath()));
        QCOMPARE(boxes.boxes().first().informativeText, reason);
    }
    QVERIFY(c.boardCommandLog->toPlainText().isEmpty());
}

void tst_SendSide::refusedInput_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("goesOut");
    QTest::addColumn<QStringList>("reasonNames");

    const QStringList notAddress { "neither an address nor a host name" };
    QTest::newRow("command not a number") << "Tb_CMD" << "abc" << false
                                          << QStringList { "command \"abc\" is no number" };
    QTest::newRow("command with blank after") << "Tb_CMD" << "200 " << false
                                              << QStringList { "command \"200 \" is no number" };
    QTest::newRow("port 70000") << "Tb_Des_Port" << "70000" << false
                                << QStringList { "no port 70000", "from 0 to 65535" };
    QTest::newRow("port -1") << "Tb_Des_Port" << "-1" << false << QStringList { "no port -1", "from 0 to 65535" };
    QTest::newRow("port not a number") << "Tb_Des_Port" << "x" << false
                                       << QStringList { "port \"x\" is no number" };
    QTest::newRow("no host") << "Tb_Des_IP" << "" << false << QStringList { "No destination address" };
    // Either would be 127.0.0.1 to the resolver, where the test's board listens.
    QTest::newRow("octal short form") << "Tb_Des_IP" << "0177.1" << false << QStringList { "\"0177.1\"" } + notAddress;
    QTest::newRow("hex short form") << "Tb_Des_IP" << "0x7f.1" << false << QStringList { "\"0x7f.1\"" } + notAddress;
    QTest::newRow("address beyond one byte") << "Tb_Des_IP" << QString::fromUtf8("127.0.0.\u0661") << false
                                             << QStringList { QString::fromUtf8("\"\u0661\""), "Latin-1" };
    QTest::newRow("no one-byte form") << "Tb_OptCMD" << QString::fromUtf8("Hi \u20ac") << false
                                      << QStringList { QString::fromUtf8("\"\u20ac\""), "Latin-1" };
    QTest::newRow("too long for a datagram") << "Tb_OptCMD" << QString(70000, 'p') << false
                                             << QStringList { "70003 bytes", "at most 65507" };
    QTest::newRow("negative time-out") << "Tb_TimeOut" << "-5" << true
                                       << QStringList { "time-out -5 is negative" };
    QTest::newRow("time-out not a number") << "Tb_TimeOut" << "abc" << true
                                           << QStringList { "time-out \"abc\" is no number" };
    QTest::newRow("time-out with a unit") << "Tb_TimeOut" << "5s" << true
                                          << QStringList { "time-out \"5s\" is no number" };
}

void tst_SendSide::refusedInput()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, goesOut);
    QFETCH(QStringList, reasonNames);

    FakeBoard board;
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    pointAt(c, board.port());
    form.findChild<QLineEdit *>(field)->setText(text);

    QTest::mouseClick(c.sendButton, Qt::LeftButton);

    QCOMPARE(boxes.texts(), QStringList { SendFailed });
    const MessageBoxCatcher::Box box = boxes.boxes().first();
    QCOMPARE(box.title, applicationTitle(QCoreApplication::applicationFilePath()));
    for (const QString &name : reasonNames)
        QVERIFY2(box.informativeText.contains(name), qPrintable(box.informativeText));
    QCOMPARE(box.detailedText, QString());
    QCOMPARE(board.waitForRequests(1, goesOut ? 2000 : 200), goesOut);
    QCOMPARE(logLines(c.sentLog).size(), goesOut ? 1 : 0);
    QVERIFY(c.replyLog->toPlainText().isEmpty());
}

void tst_SendSide::closedPortFails()
{
    quint16 closed;
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        closed = probe.localPort();
    }
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    pointAt(c, closed);
    c.timeout->setText(QStringLiteral("3000"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    QVERIFY(clock.elapsed() < 2500);
    QCOMPARE(boxes.texts(), QStringList { SendFailed });
    QCOMPARE(boxes.boxes().first().informativeText,
             QStringLiteral("Nothing listens on port %1 of 127.0.0.1: the destination refused the command.")
                     .arg(closed));
    // The system's own words beside it, for whoever looks further.
    QVERIFY(!boxes.boxes().first().detailedText.isEmpty());
    QCOMPARE(logLines(c.sentLog).size(), 1);
}

void tst_SendSide::emptyReplyEndsWaitAtOnce()
{
    FakeBoard board([](const QByteArray &) { return std::vector<FakeBoard::Reply> { { QByteArray() } }; });
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    pointAt(c, board.port());
    c.timeout->setText(QStringLiteral("5000"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    QVERIFY(clock.elapsed() < 2500);
    QCOMPARE(boxes.texts(), QStringList { "No Response after 5000ms!" });
}

void tst_SendSide::toggleAsksForOppositeState()
{
    // The board turns its LED to whatever it is asked and reports it.
    FakeBoard board([](const QByteArray &request) {
        return std::vector<FakeBoard::Reply> { { QByteArray::fromHex("7b0b7d") + request.mid(3) } };
    });
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    pointAt(c, board.port());

    QTest::mouseClick(c.toggleButton, Qt::LeftButton);
    QVERIFY(board.waitForRequests(1, 2000));
    QCOMPARE(board.received().last(), QByteArray::fromHex("7b0b7d") + "ON");
    QCOMPARE(c.command->text(), QStringLiteral("11"));
    QCOMPARE(c.parameter->text(), QStringLiteral("ON"));
    QVERIFY(c.led->isChecked());

    QTest::mouseClick(c.toggleButton, Qt::LeftButton);
    QVERIFY(board.waitForRequests(2, 2000));
    QCOMPARE(board.received().last(), QByteArray::fromHex("7b0b7d") + "OFF");
    QCOMPARE(c.parameter->text(), QStringLiteral("OFF"));
    QVERIFY(!c.led->isChecked());
    QVERIFY(boxes.texts().isEmpty());
}

void tst_SendSide::localhostInAnyCase()
{
    FakeBoard board([](const QByteArray &) { return std::vector<FakeBoard::Reply> { { "{\xff}ACK" } }; });
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    c.address->setText(QStringLiteral("LocalHost"));
    c.port->setText(QString::number(board.port()));
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    QVERIFY(board.waitForRequests(1, 2000));
    // The sent log shows the address as typed; the reply log, as it came.
    QCOMPARE(logLines(c.sentLog), QStringList { QStringLiteral("LocalHost:%1\t<200> - Hi Quirnel").arg(board.port()) });
    QCOMPARE(logLines(c.replyLog), QStringList { QStringLiteral("127.0.0.1:%1\t<255> - ACK").arg(board.port()) });
}

// The reply line's tooltip tells when it came and how long after its
// command went out; a line typed into the log says it has no time.
void tst_SendSide::replyLineTellsItsTimeAndRoundTrip()
{
    static constexpr int BoardDelayMs = 20;
    FakeBoard board([](const QByteArray &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(BoardDelayMs));
        return std::vector<FakeBoard::Reply> { { QByteArray::fromHex("7b0b7d") + "ON" } };
    });
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    MessageBoxCatcher boxes;
    pointAt(c, board.port());
    QCOMPARE(c.address->text(), QStringLiteral("127.0.0.1"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    // The round trip's bound: wall-clock milliseconds, both cut down, may
    // say 20 where 20.9 went by.
    const double clickMs = double(clock.nsecsElapsed()) / 1e6;
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(logLines(c.replyLog).size(), 1);
    QVERIFY(boxes.texts().isEmpty());

    const QStringList tip = tooltipOfLine(c.replyLog, 0).split(QLatin1Char('\n'));
    QCOMPARE(tip.size(), 2);
    const QDateTime shown = QDateTime::fromString(tip[0], QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QVERIFY2(shown.isValid(), qPrintable(tip[0]));
    QVERIFY(shown.toMSecsSinceEpoch() >= before && shown.toMSecsSinceEpoch() <= after);
    const QRegularExpressionMatch roundTrip =
            QRegularExpression(QStringLiteral("^Round trip from send to reply: (\\d+\\.\\d{3}) ms$")).match(tip[1]);
    QVERIFY2(roundTrip.hasMatch(), qPrintable(tip[1]));
    const double ms = roundTrip.captured(1).toDouble();
    QVERIFY2(ms >= BoardDelayMs && ms <= clickMs, qPrintable(tip[1] + QStringLiteral(", click %1 ms").arg(clickMs)));

    // The sent line has its time only: it answers nothing.
    QVERIFY(!tooltipOfLine(c.sentLog, 0).contains(QLatin1Char('\n')));
    c.replyLog->setFocus();
    c.replyLog->moveCursor(QTextCursor::End);
    QTest::keyClick(c.replyLog, Qt::Key_Return);
    QTest::keyClicks(c.replyLog, QStringLiteral("typed note"));
    QCOMPARE(tooltipOfLine(c.replyLog, 1), QStringLiteral("No time: typed or pasted in"));
}

VANTREL_GUI_TEST_MAIN(tst_SendSide)
#include "tst_sendside.moc"
