/*
 * Sends datagrams from loopback sockets to the listener of a real TForm1 and checks what comes
 * back: the answer, the two logs for board commands, the LED and the message boxes. Most windows
 * are built with port 0, and the tests ask listenPort() where to send. Later tests hold message
 * boxes open and use a timer to act from inside their event loops, so there the timer must run
 * before the first box appears. MessageBoxCatcher records the texts and, while holding, keeps
 * boxes open until the timer lets them go.
 */
#include "fakeboard.h"
#include "formcontrols.h"
#include "loopbackpeer.h"
#include "messageboxcatcher.h"
#include "testmain.h"

#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Builds one message: an opening brace, the command as a single byte, a closing brace and then the
// text. For example frame(200, "hi") gives the bytes 7b c8 7d 68 69.
QByteArray frame(int cmd, const QByteArray &text = QByteArray())
{
    // The chain starts with a QByteArray because adding '{' to a char would be integer arithmetic,
    // not joining.
    return QByteArray(1, '{') + char(cmd) + '}' + text;
}

// A peer on 127.0.0.1 that sends to the window's listener and reads its answers.
class Peer
{
public:
    // Port 0 lets the system choose a free port. A fixed port may be taken, so a test that asks
    // for one has to look at bound before it goes on.
    explicit Peer(quint16 port = 0) { bound = socket.bind(QHostAddress::LocalHost, port); }

    bool send(quint16 listener, const QByteArray &datagram)
    {
        // writeDatagram returns -1 on failure, so comparing with the size covers both an error and
        // a short write.
        return socket.writeDatagram(datagram, QHostAddress::LocalHost, listener) == datagram.size();
    }

    // The next answer, or a null array if none came within timeoutMs.
    QByteArray answer(int timeoutMs)
    {
        // An answer that is already there is read at once. Otherwise qWait keeps the event loop
        // turning, which the window in this same thread needs to do its part; a plain sleep would
        // hold it up.
        if (!socket.hasPendingDatagrams()) {
            QElapsedTimer clock;
            clock.start();
            while (!socket.hasPendingDatagrams() && clock.elapsed() < timeoutMs)
                QTest::qWait(5);
        }
        if (!socket.hasPendingDatagrams())
            return QByteArray();
        // The extra byte gives readDatagram a real buffer even when the pending datagram is empty.
        // truncate() then cuts the array to the size that was read.
        QByteArray data(int(socket.pendingDatagramSize()) + 1, '\0');
        QHostAddress from;
        data.truncate(socket.readDatagram(data.data(), data.size(), &from, &fromPort));
        // Null is kept for "no answer came", so an empty datagram is handed back as an empty array
        // that is not null.
        return data.isNull() ? QByteArray("") : data;
    }

    quint16 port() const { return socket.localPort(); }

    QUdpSocket socket;
    // Source port of the last answer that answer() read, 0 before that. Tests compare it with the
    // listener's port to see that answers leave from the listening socket.
    quint16 fromPort = 0;
    bool bound = false;
};

} // namespace

// Each test builds its own window, so the logs start empty and no LED state carries over from one
// test or row to the next.
class tst_Answering : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void brokenDatagramsShowSender_data();
    void brokenDatagramsShowSender();
    void oversizeDroppedNextAnswered();
    void logCarriesListenerPortAndReplyGoesToSender();
    void commandsWaitWhileSending();
    void commandsHandledUnderOpenBox_data();
    void commandsHandledUnderOpenBox();
    void brokenBoxesAreBounded();
    void closeUnderFloodWithBoxesOpen();
};

// Each row gives the state before, the command, the exact reply and the log text that follows the
// address. Without echo, command 1 flips the LED and is answered by command 11 with the new state,
// 200 by a bare 200, and 5 by 255 with ACK. With echo the command comes back whole, yet command 1
// still flips the LED. Logs pad the number to three places, so 5 reads "<  5>".
void tst_Answering::answers_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("ledBefore");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("fromLine");
    QTest::addColumn<QString>("toLine");
    QTest::addColumn<bool>("ledAfter");

    QTest::newRow("toggle on") << false << false << frame(1) << frame(11, "ON") << "<  1> - " << "< 11> - ON" << true;
    QTest::newRow("toggle off") << false << true << frame(1) << frame(11, "OFF") << "<  1> - " << "< 11> - OFF" << false;
    QTest::newRow("acknowledged") << false << false << frame(5, "xyz") << frame(255, "ACK") << "<  5> - xyz" << "<255> - ACK" << false;
    QTest::newRow("quiet 200") << false << true << frame(200, "hi") << frame(200) << "<200> - hi" << "<200> - " << true;
    QTest::newRow("echo") << true << false << frame(5, "xyz") << frame(5, "xyz") << "<  5> - xyz" << "<  5> - xyz" << false;
    QTest::newRow("echo still flips") << true << false << frame(1, "p") << frame(1, "p") << "<  1> - p" << "<  1> - p" << true;
    QTest::newRow("echo 200") << true << false << frame(200, "hi") << frame(200, "hi") << "<200> - hi" << "<200> - hi" << false;
    // The text holds both braces, 7b and 7d, and two bytes above 7f, after a command byte of zero.
    // Only the first three bytes may be taken as framing, and the log has to show the rest as
    // Latin-1.
    QTest::newRow("all bytes pass") << true << false << frame(0, QByteArray::fromHex("7b7d80ff"))
                                    << frame(0, QByteArray::fromHex("7b7d80ff")) << QString::fromLatin1("<  0> - {}\x80\xff")
                                    << QString::fromLatin1("<  0> - {}\x80\xff") << false;
}

void tst_Answering::answers()
{
    QFETCH(bool, echo);
    QFETCH(bool, ledBefore);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, fromLine);
    QFETCH(QString, toLine);
    QFETCH(bool, ledAfter);

    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    c.echo->setChecked(echo);
    c.led->setChecked(ledBefore);
    Peer peer;
    QVERIFY(peer.send(form.listenPort(), command));

    // The logs and the LED are compared straight after this without another wait, so the window
    // must have updated them by the time its answer is read here.
    QCOMPARE(peer.answer(5000), reply);
    QCOMPARE(peer.fromPort, form.listenPort());
    // The log puts the listener's port behind the sender's address, not the port the sender used.
    // The message box for broken datagrams names the sender's port instead.
    const QString origin = QStringLiteral("127.0.0.1:%1\t").arg(form.listenPort());
    QCOMPARE(logLines(c.boardCommandLog), QStringList { origin + fromLine });
    QCOMPARE(logLines(c.answerLog), QStringList { origin + toLine });
    QCOMPARE(c.led->isChecked(), ledAfter);
    QVERIFY(boxes.texts().isEmpty());
    QVERIFY(c.sentLog->toPlainText().isEmpty());
}

// Each row breaks the rule that byte 0 is '{' and byte 2 is '}'. In the last row, 7b 61 62 7d is
// "{ab}": the closing brace is there but one place too late, at index 3.
void tst_Answering::brokenDatagramsShowSender_data()
{
    QTest::addColumn<QByteArray>("datagram");

    QTest::newRow("text") << QByteArray("hello");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("one byte") << QByteArray("{");
    QTest::newRow("two bytes") << QByteArray("{\x01");
    QTest::newRow("byte 2 not close") << QByteArray::fromHex("7b61627d");
}

void tst_Answering::brokenDatagramsShowSender()
{
    QFETCH(QByteArray, datagram);

    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    Peer peer;
    QVERIFY(peer.send(form.listenPort(), datagram));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts().isEmpty(), 5000);
    QCOMPARE(boxes.texts(), QStringList { QStringLiteral("Broken UDP-Message received from: 127.0.0.1:%1").arg(peer.port()) });
    // Waits 100 ms for an answer that must not come. isNull() is the right test, since an empty
    // answer would be empty but not null.
    QVERIFY(peer.answer(100).isNull());
    QVERIFY(c.boardCommandLog->toPlainText().isEmpty());
    QVERIFY(c.answerLog->toPlainText().isEmpty());
}

void tst_Answering::oversizeDroppedNextAnswered()
{
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    Peer peer;
    // Three framing bytes and 9000 of text make 9003 bytes. The frame is well formed, so its size
    // alone is the reason it gets no answer, no log line and no box.
    QVERIFY(peer.send(form.listenPort(), frame(5, QByteArray(9000, 'x'))));
    QVERIFY(peer.send(form.listenPort(), frame(1)));
    // Had the oversize frame been acknowledged, that answer would be read here first and the
    // comparison would fail.
    QCOMPARE(peer.answer(5000), frame(11, "ON"));
    QVERIFY(peer.answer(100).isNull());
    QCOMPARE(logLines(c.boardCommandLog).size(), 1);
    QVERIFY(boxes.texts().isEmpty());
}

void tst_Answering::logCarriesListenerPortAndReplyGoesToSender()
{
    // The program's own port, once: the log always names 33333.
    TForm1 form;
    QVERIFY2(form.isListening(), "port 33333 is taken on this machine");
    FormControls c(form);
    // The sender's port is fixed and differs from 33333, so the log lines below show which of the
    // two ports is written. The answer arriving at this socket shows that it goes back to the
    // sender's port.
    Peer peer(40000);
    if (!peer.bound)
        QSKIP("port 40000 is taken on this machine");
    QVERIFY(peer.send(33333, frame(7, "abc")));
    QCOMPARE(peer.answer(5000), frame(255, "ACK"));
    QCOMPARE(peer.fromPort, quint16(33333));
    QCOMPARE(logLines(c.boardCommandLog), QStringList { "127.0.0.1:33333\t<  7> - abc" });
    QCOMPARE(logLines(c.answerLog), QStringList { "127.0.0.1:33333\t<255> - ACK" });
}

void tst_Answering::commandsWaitWhileSending()
{
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    // Taken before the board exists, so the handler that runs on the board's thread needs only
    // this number and never touches the form.
    const quint16 listener = form.listenPort();
    // The board stays silent on its command port but, as soon as asked,
    // sends three commands of its own to the window's listener.
    // The responder uses the board it belongs to: a pointer set after the
    // board's thread has started would be a data race.
    FakeBoard board([&](const QByteArray &request) {
        // Only the window's own request starts with command 200. The acknowledgements that reach
        // the board later start with 255, so they do not set off another three commands.
        if (request.startsWith(frame(200)))
            for (int cmd : { 5, 6, 7 })
                board.sendTo(listener, frame(cmd));
        // An empty list means no reply to the request itself, which leaves the send action waiting
        // for its full 400 ms.
        return std::vector<FakeBoard::Reply>();
    });
    c.address->setText(QStringLiteral("127.0.0.1"));
    c.port->setText(QString::number(board.port()));
    c.timeout->setText(QStringLiteral("400"));

    QTest::mouseClick(c.sendButton, Qt::LeftButton);

    // Request plus three acknowledgements reach the board.
    QTRY_COMPARE_WITH_TIMEOUT(logLines(c.answerLog).size(), 3, 5000);
    QVERIFY(board.waitForRequests(4, 5000));
    // Entry 0 is the window's request and entry 1 the first acknowledgement. The limit of 350
    // leaves 50 ms below the time-out of 400 for coarse timing.
    const QList<qint64> at = board.arrivalTimes();
    // No answer left before the send action stopped waiting.
    QVERIFY2(at[1] - at[0] >= 350, qPrintable(QString::number(at[1] - at[0])));
    QCOMPARE(boxes.texts(), QStringList { "No Response after 400ms!" });
    const QString origin = QStringLiteral("127.0.0.1:%1\t").arg(listener);
    // The commands that waited are logged in the order they were sent, none lost and none doubled.
    QCOMPARE(logLines(c.boardCommandLog),
             QStringList({ origin + "<  5> - ", origin + "<  6> - ", origin + "<  7> - " }));
}

void tst_Answering::commandsHandledUnderOpenBox_data()
{
    QTest::addColumn<bool>("sendSideBox");
    QTest::newRow("send action's box") << true;
    QTest::newRow("listener's own box") << false;
}

void tst_Answering::commandsHandledUnderOpenBox()
{
    QFETCH(bool, sendSideBox);

    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    boxes.setHolding(true);
    FakeBoard silentBoard;
    Peer peer;
    bool answeredUnderBox = false;

    // Runs inside the box's own event loop.
    QTimer driver;
    // Caps the test at 1000 ticks of 5 ms, about 5 seconds. If no answer comes under the box, the
    // box is still let go and the last check fails, instead of the test hanging.
    int ticks = 0;
    connect(&driver, &QTimer::timeout, this, [&] {
        ++ticks;
        if (boxes.openCount() == 1 && ticks < 1000) {
            // A new command goes out only when no answer is waiting to be read. Several may be
            // sent before the first answer is seen, so replies can alternate between ON and OFF;
            // only an ON that matches the LED counts.
            if (!peer.socket.hasPendingDatagrams())
                peer.send(form.listenPort(), frame(1));
            QByteArray answer(16, '\0');
            // With nothing pending, readDatagram returns -1 and the array ends up empty, which
            // simply does not match. The 16 bytes are ample for the six of an OFF answer.
            answer.truncate(peer.socket.readDatagram(answer.data(), answer.size()));
            answeredUnderBox = answer == frame(11, "ON") && c.led->isChecked();
        }
        if (answeredUnderBox || ticks >= 1000)
            boxes.setHolding(false);
    });
    // Must run before the box is provoked: the click may not return until its box has closed, and
    // while boxes are held only this timer lets them go.
    driver.start(5);

    if (sendSideBox) {
        c.address->setText(QStringLiteral("127.0.0.1"));
        c.port->setText(QString::number(silentBoard.port()));
        c.timeout->setText(QStringLiteral("0"));
        QTest::mouseClick(c.sendButton, Qt::LeftButton);
    } else {
        peer.send(form.listenPort(), "junk");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts().isEmpty() && boxes.openCount() == 0, 10000);
    QVERIFY(answeredUnderBox);
}

void tst_Answering::brokenBoxesAreBounded()
{
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    boxes.setHolding(true);
    // A Peer holds a QUdpSocket, which can be neither copied nor moved, so the vector stores
    // pointers.
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 4; ++i)
        peers.push_back(std::make_unique<Peer>());
    Peer good;

    // A bounded flood: 30 rounds of 100 non-frames and one good command.
    constexpr int Rounds = 30;
    int round = 0;
    int maxOpen = 0;
    int answered = 0;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        maxOpen = qMax(maxOpen, boxes.openCount());
        // Reading with no buffer throws the datagram away; only the number of answers matters
        // here. All pending ones are taken on each tick so that the count keeps up.
        while (good.socket.hasPendingDatagrams()) {
            good.socket.readDatagram(nullptr, 0);
            ++answered;
        }
        if (round < Rounds) {
            // The index modulo 4 shares each round among the four peers, 25 datagrams each. Over
            // 30 rounds that makes 3000 broken datagrams next to 30 good commands.
            for (int i = 0; i < 100; ++i)
                peers[i % peers.size()]->send(form.listenPort(), "garbage");
            good.send(form.listenPort(), frame(5));
            // After the last round, round goes on counting ticks for as long as answers are
            // missing. Past 1030, some 2 seconds later, the boxes are let go anyway, so a lost
            // answer shows up in the comparison of answered below and not as a hang.
            ++round;
        } else if (answered == Rounds || round++ > Rounds + 1000) {
            boxes.setHolding(false);
        }
    });
    driver.start(2);

    QTRY_VERIFY_WITH_TIMEOUT(round >= Rounds && boxes.openCount() == 0 && !boxes.texts().isEmpty(), 30000);
    driver.stop();
    // Equality checks both sides: the flood must reach the limit and must not pass it.
    QCOMPARE(maxOpen, TForm1::MaxBrokenMessageBoxes);
    // Every good command was answered and logged although it came behind 100 broken datagrams and
    // under open boxes.
    QCOMPARE(answered, Rounds);
    QCOMPARE(logLines(c.boardCommandLog).size(), Rounds);
    // Later broken datagrams open a box again once there is room.
    const int shown = boxes.texts().size();
    peers[0]->send(form.listenPort(), "again");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), shown + 1, 5000);
}

// Closed from inside the open boxes while commands and broken datagrams keep
// coming: the listener's thread stops at once, the port is free, and the
// handlers under the boxes return into a closed window without harm.
void tst_Answering::closeUnderFloodWithBoxesOpen()
{
    auto form = std::make_unique<TForm1>(0);
    form->show();
    MessageBoxCatcher boxes;
    boxes.setHolding(true);
    // Kept as a plain number because the flood thread uses it and because it is needed for the
    // rebind after the window has closed.
    const quint16 port = form->listenPort();

    std::atomic<bool> stop { false };
    std::thread flood([&] {
        // The peer is created inside the thread that uses it, so its socket stays within one
        // thread.
        const LoopbackPeer peer;
        for (int i = 0; i < 100000 && !stop; ++i) {
            // Every tenth datagram, starting with the first, is junk that may open a box; the
            // other nine are valid commands. The pause of 1 ms after each batch of 64 and the cap
            // of 100000 keep the flood bounded even if stop is never set.
            peer.send(port, i % 10 ? frame(5) : QByteArray("junk"));
            if (i % 64 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool closed = false;
    bool portFree = false;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        // Holds off until as many boxes are open as the window allows, and acts only once, since
        // the timer goes on firing after the close.
        if (closed || boxes.openCount() < TForm1::MaxBrokenMessageBoxes)
            return;
        closed = form->close();
        QUdpSocket rebind;
        // Binding without address sharing fails while another socket holds the port. Doing it in
        // the same tick as close() shows that the port is free when close() returns, not some time
        // later.
        portFree = rebind.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
        // The boxes are let go only after the close, so the handlers waiting under them resume in
        // a window that is already closed.
        boxes.setHolding(false);
    });
    driver.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(closed && boxes.openCount() == 0, 20000);
    // Set before join(), which would otherwise wait until the whole flood has been sent.
    stop = true;
    flood.join();
    QVERIFY(portFree);
    QVERIFY(!form->isListening());
}

VANTREL_GUI_TEST_MAIN(tst_Answering)
#include "tst_answering.moc"
