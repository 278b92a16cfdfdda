#include "loopbackpeer.h"
#include "numberedframes.h"
#include "testmain.h"
#include "waitingwindow.h"
#include "waitinloop.h"

#include <atomic>
#include <numeric>
#include <thread>

// Run by slowlink.sh on a loopback link slower than the window answers, so
// that the listener's send buffer fills: every logged answer must still leave.
class tst_FullSendBuffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyLoggedAnswerArrives();
};

void tst_FullSendBuffer::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("VANTREL_SLOW_LINK"))
        QSKIP("needs the slow loopback link that slowlink.sh makes");
}

void tst_FullSendBuffer::everyLoggedAnswerArrives()
{
    constexpr int Count = 1000;
    constexpr int WaitMs = 1500;

    WaitingWindow window;
    // The smallest send buffer the system grants: room for a few datagrams.
    QVERIFY(window.open(UdpListener::ReceiveBufferBytes, 1, WaitMs));
    const FormControls &c = window.c;
    const quint16 port = window.form.listenPort();
    LoopbackPeer client;
    QVERIFY(client.isOpen());

    // The commands queue up while the window waits for the board, so that
    // afterwards it answers them faster than the link carries them away.
    std::atomic<int> sent { 0 };
    std::thread sender([&] {
        if (!window.silentBoard.waitForRequests(1, 10000))
            return;
        for (int i = 0; i < Count; ++i)
            sent += client.send(port, numbered(5, i)) ? 1 : 0;
    });
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    sender.join();
    QCOMPARE(sent.load(), Count);
    QCOMPARE(window.boxes.texts(), QStringList { QStringLiteral("No Response after %1ms!").arg(WaitMs) });

    QList<int> answers;
    waitInLoop([&] {
        client.drain([&](const QByteArray &reply) { answers.append(numberIn(reply)); });
        return answers.size() >= Count;
    }, 30000);
    QCOMPARE(logLines(c.answerLog).size(), Count);
    QList<int> expected(Count);
    std::iota(expected.begin(), expected.end(), 0);
    QCOMPARE(answers, expected);
}

VANTREL_GUI_TEST_MAIN(tst_FullSendBuffer)
#include "tst_fullsendbuffer.moc"
