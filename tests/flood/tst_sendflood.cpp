#include "fakeboard.h"
#include "formcontrols.h"
#include "messagebox.h"
#include "messageboxcatcher.h"
#include "numberedframes.h"
#include "processstats.h"
#include "testmain.h"

#include <QTextBlock>
#include <QUdpSocket>

namespace {

const QString SendFailed = QStringLiteral("Fehler beim Senden....");

// How an exchange ends; the request's text tells the board which to play.
enum class Ending { LedOn, LedOff, Silence, NonFrame, Oversize, ClosedPort };
constexpr int EndingCount = 6;

const char *nameOf(Ending ending)
{
    switch (ending) {
    case Ending::LedOn: return "led-on";
    case Ending::LedOff: return "led-off";
    case Ending::Silence: return "silence";
    case Ending::NonFrame: return "non-frame";
    case Ending::Oversize: return "oversize";
    case Ending::ClosedPort: return "closed-port";
    }
    return "";
}

std::vector<FakeBoard::Reply> play(const QByteArray &request)
{
    const QByteArray text = request.mid(3);
    if (text == nameOf(Ending::LedOn))
        return { { frame(11, "ON") } };
    if (text == nameOf(Ending::LedOff))
        return { { frame(11, "OFF") } };
    if (text == nameOf(Ending::NonFrame))
        return { { "hello" } };
    if (text == nameOf(Ending::Oversize))
        return { { QByteArray(9000, '{') } };
    return {};
}

quint16 closedPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

} // namespace

class tst_SendFlood : public QObject
{
    Q_OBJECT

private slots:
    void thousandExchanges();
};

// Replies, silences, non-frames, oversize replies and a closed port in turn:
// each exchange ends in its own log line or box, and none leaves a socket open.
void tst_SendFlood::thousandExchanges()
{
    constexpr int Exchanges = 1000;
    // Short, so a thousand silences pass quickly; the rest wait long enough
    // for a loaded machine, since their answer comes at once.
    constexpr int SilenceMs = 20;
    constexpr int AnswerMs = 2000;

    FakeBoard board(play);
    const quint16 closed = closedPort();
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    MessageBoxCatcher boxes;
    c.address->setText(QStringLiteral("127.0.0.1"));
    c.command->setText(QStringLiteral("200"));

    const auto exchange = [&](Ending ending) {
        c.parameter->setText(QString::fromLatin1(nameOf(ending)));
        c.port->setText(QString::number(ending == Ending::ClosedPort ? closed : board.port()));
        c.timeout->setText(QString::number(ending == Ending::Silence ? SilenceMs : AnswerMs));
        QTest::mouseClick(c.sendButton, Qt::LeftButton);
    };
    // The first exchange opens the client's socket and loads the box.
    exchange(Ending::Silence);
    const int filesBefore = ProcessStats::openFileCount();
    QVERIFY(filesBefore > 0);
    c.sentLog->clear();
    boxes.clear();

    const QString origin = QStringLiteral("127.0.0.1:%1\t").arg(board.port());
    const QString silenceText = QStringLiteral("No Response after %1ms!").arg(SilenceMs);
    int count[EndingCount] = {};
    int replyLines = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Exchanges; ++i) {
        const Ending ending = Ending(i % EndingCount);
        const qsizetype boxesBefore = boxes.texts().size();
        exchange(ending);

        QString expectedBox;
        if (ending == Ending::Silence)
            expectedBox = silenceText;
        else if (ending == Ending::Oversize || ending == Ending::ClosedPort)
            expectedBox = SendFailed;
        const QStringList newBoxes = boxes.texts().mid(boxesBefore);
        QVERIFY2(newBoxes == (expectedBox.isEmpty() ? QStringList() : QStringList { expectedBox }),
                 qPrintable(QStringLiteral("%1 %2: %3").arg(i).arg(nameOf(ending)).arg(newBoxes.join('|'))));
        QCOMPARE(c.sentLog->document()->lastBlock().text(),
                 QStringLiteral("127.0.0.1:%1\t<200> - %2")
                         .arg(ending == Ending::ClosedPort ? closed : board.port())
                         .arg(QLatin1String(nameOf(ending))));
        if (ending == Ending::LedOn || ending == Ending::LedOff) {
            ++replyLines;
            const bool on = ending == Ending::LedOn;
            QCOMPARE(c.replyLog->document()->lastBlock().text(),
                     origin + (on ? "< 11> - ON" : "< 11> - OFF"));
            QCOMPARE(c.led->isChecked(), on);
        }
        QCOMPARE(c.replyLog->document()->isEmpty() ? 0 : c.replyLog->document()->blockCount(), replyLines);
        ++count[int(ending)];
    }
    const qint64 elapsed = clock.elapsed();
    const int filesAfter = ProcessStats::openFileCount();

    QString summary;
    for (int k = 0; k < EndingCount; ++k)
        summary += QStringLiteral(" %1 %2").arg(QLatin1String(nameOf(Ending(k)))).arg(count[k]);
    qInfo("%d exchanges in %lld ms:%s; %lld boxes; open files %d before, %d after", Exchanges, elapsed,
          qPrintable(summary), qint64(boxes.texts().size()), filesBefore, filesAfter);

    QCOMPARE(logLines(c.sentLog).size(), Exchanges);
    QCOMPARE(logLines(c.replyLog).size(), replyLines);
    QCOMPARE(boxes.texts().count(silenceText), count[int(Ending::Silence)]);
    QCOMPARE(boxes.texts().count(SendFailed), count[int(Ending::Oversize)] + count[int(Ending::ClosedPort)]);
    // One request of each board-bound exchange reached the board, plus the
    // first; after a silence the board thread may still be recording it.
    const int boardBound = 1 + Exchanges - count[int(Ending::ClosedPort)];
    board.waitForRequests(boardBound, 2000);
    QCOMPARE(board.received().size(), boardBound);
    QCOMPARE(filesAfter, filesBefore);
}

VANTREL_GUI_TEST_MAIN(tst_SendFlood)
#include "tst_sendflood.moc"
