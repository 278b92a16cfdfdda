// The same board commands sent to the real window and to "vantrel-cli
// listen" must get the same replies, byte for byte, and leave the same LED.
#include "boardprocess.h"
#include "formcontrols.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// Longest wait for one reply or for the listener's lines, in milliseconds.
constexpr int WaitMs = 5000;

// Sends each command and takes its reply, with the window's event loop running.
QList<QByteArray> repliesFrom(quint16 port, const QList<QByteArray> &commands)
{
    QUdpSocket peer;
    QList<QByteArray> replies;
    // An empty list never equals the expected replies, so a failed bind fails the test.
    if (!peer.bind(QHostAddress::LocalHost, 0))
        return replies;
    for (const QByteArray &command : commands) {
        peer.writeDatagram(command, QHostAddress::LocalHost, port);
        QElapsedTimer clock;
        clock.start();
        // The window lives in this same thread and can only answer while events are processed, so
        // a blocking wait on the socket would keep it from replying.
        while (!peer.hasPendingDatagrams() && clock.elapsed() < WaitMs)
            QTest::qWait(5);
        // The placeholder keeps one entry per command, so a missing reply shows up at its own
        // position and the later ones do not shift.
        replies << (peer.hasPendingDatagrams() ? peer.receiveDatagram().data() : QByteArray("(none)"));
    }
    return replies;
}

} // namespace

class tst_SameAnswers : public QObject
{
    Q_OBJECT

private slots:
    void windowAndListenAgree_data();
    void windowAndListenAgree();
};

void tst_SameAnswers::windowAndListenAgree_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<bool>("ledAfter");

    const auto hex = [](const char *digits) { return QByteArray::fromHex(digits); };
    // The replies are command 11 with "ON" and then with "OFF", so the LED ends where it began.
    QTest::newRow("toggle twice") << false << QList<QByteArray> { hex("7b017d"), hex("7b017d") }
                                  << QList<QByteArray> { hex("7b0b7d4f4e"), hex("7b0b7d4f4646") } << false;
    // Command 200 with the text "Hi" gets the bare frame 200 back, without the text and without an
    // ACK.
    QTest::newRow("200") << false << QList<QByteArray> { hex("7bc87d4869") }
                         << QList<QByteArray> { hex("7bc87d") } << false;
    QTest::newRow("other") << false << QList<QByteArray> { hex("7b057d0078ff") }
                           << QList<QByteArray> { hex("7bff7d41434b") } << false;
    // With echo each frame returns unchanged, the toggle request too. That request still switches
    // the LED, hence the true at the end.
    QTest::newRow("echo on") << true
                             << QList<QByteArray> { hex("7b017d41"), hex("7bc87d"), hex("7b057d00ff") }
                             << QList<QByteArray> { hex("7b017d41"), hex("7bc87d"), hex("7b057d00ff") }
                             << true;
}

void tst_SameAnswers::windowAndListenAgree()
{
    QFETCH(bool, echo);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(bool, ledAfter);

    TForm1 form(0);
    QVERIFY(form.isListening());
    FormControls controls(form);
    // Must be set before the first command is sent, as it changes the replies.
    controls.echo->setChecked(echo);
    const QList<QByteArray> fromWindow = repliesFrom(form.listenPort(), commands);

    QStringList arguments { "listen", "--port", "0", "--json" };
    if (echo)
        arguments << "--echo";
    BoardProcess listener(arguments, QStringLiteral(VANTREL_CLI_PROGRAM));
    const quint16 port = listener.waitForPort();
    QVERIFY(port);
    const QList<QByteArray> fromListen = repliesFrom(port, commands);

    // The two programs are compared with each other first, and then with the fixed bytes, so that
    // both being wrong in the same way is noticed as well.
    QCOMPARE(fromListen, fromWindow);
    QCOMPARE(fromWindow, replies);
    QCOMPARE(controls.led->isChecked(), ledAfter);
    // A reply can arrive before the listener's line for it has been read, so the lines are waited
    // for: one for each command.
    QTRY_COMPARE_WITH_TIMEOUT(listener.outputLines().size(), commands.size(), WaitMs);
    const QJsonObject last = QJsonDocument::fromJson(listener.outputLines().last()).object();
    QCOMPARE(last.value("led").toString(), QString::fromLatin1(ledAfter ? "ON" : "OFF"));
}

VANTREL_GUI_TEST_MAIN(tst_SameAnswers)
#include "tst_sameanswers.moc"
