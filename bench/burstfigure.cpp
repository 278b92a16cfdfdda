#include "burstfigure.h"

#include "answerrules.h"
#include "barereader.h"
#include "bareresponder.h"
#include "benchreport.h"
#include "commandframe.h"
#include "fakeboard.h"
#include "loopbackpeer.h"
#include "messageboxcatcher.h"
#include "windowloop.h"

#include "tform1.h"
#include "udplistener.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using WindowLoop::runWhile;
using WindowLoop::showAndWait;

// The most net.core.rmem_max lets a socket ask for on a machine with Debian's
// default limits: every reader of the burst gets this much room.
constexpr int DefaultLimitBufferBytes = 212992;
// Lets a bare reference's fresh thread reach its first blocking read before
// the burst, as the window's receiving thread has long done by then.
constexpr auto SettleTime = std::chrono::milliseconds(10);
// How long a burst's count waits for one more datagram before it is final.
constexpr auto QuietEnd = std::chrono::milliseconds(1000);

// Sends count commands back to back to port, as fast as one sender can, once
// ready() holds; then counts the replies until all came or none came for
// QuietEnd.
qint64 burstAnswered(quint16 port, int count, const std::function<bool()> &ready)
{
    qint64 answered = 0;
    runWhile([&] {
        LoopbackPeer client;
        if (!ready())
            return;
        const QByteArray command = CommandFrame::build(5, QByteArrayLiteral("burst"));
        for (int i = 0; i < count; ++i)
            client.send(port, command);
        auto lastReply = Clock::now();
        while (answered < count && Clock::now() - lastReply < QuietEnd) {
            if (client.receive(50)) {
                ++answered;
                lastReply = Clock::now();
            }
        }
    });
    return answered;
}

// The burst arrives while "Send UDP" waits for a silent board: only the
// receiving thread takes it from the system's queue.
qint64 windowBurst(int count)
{
    // Far longer than the burst takes to send, shorter than QuietEnd.
    constexpr int WaitMs = 500;
    TForm1 form(0);
    MessageBoxCatcher boxes;
    auto *listener = form.findChild<UdpListener *>();
    if (!listener || !showAndWait(form))
        qFatal("window not listening or not shown");
    listener->setReceiveBufferBytes(DefaultLimitBufferBytes);
    if (!listener->listen(0))
        qFatal("window not listening");
    FakeBoard silentBoard;
    form.findChild<QLineEdit *>(QStringLiteral("Tb_Des_IP"))->setText(QStringLiteral("127.0.0.1"));
    form.findChild<QLineEdit *>(QStringLiteral("Tb_Des_Port"))->setText(QString::number(silentBoard.port()));
    form.findChild<QLineEdit *>(QStringLiteral("Tb_TimeOut"))->setText(QString::number(WaitMs));
    auto *send = form.findChild<QPushButton *>(QStringLiteral("Bu_Send_UDP"));
    // Clicked from the event loop that runWhile turns; the click returns
    // once the wait is over, and the window answers what its thread queued.
    QTimer::singleShot(0, send, &QPushButton::click);
    return burstAnswered(form.listenPort(), count, [&] { return silentBoard.waitForRequests(1, 10000); });
}

// A reader that answers nothing: what the socket itself keeps of the burst.
qint64 readerBurst(int count)
{
    BareReader reader(DefaultLimitBufferBytes);
    if (!reader.isOpen() || !reader.waitUntilReading(5000))
        qFatal("bare reader not open");
    std::this_thread::sleep_for(SettleTime);
    LoopbackPeer client;
    const QByteArray command = CommandFrame::build(5, QByteArrayLiteral("burst"));
    for (int i = 0; i < count; ++i)
        client.send(reader.port(), command);
    quint64 seen = reader.received();
    auto lastChange = Clock::now();
    while (seen < quint64(count) && Clock::now() - lastChange < QuietEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (reader.received() != seen) {
            seen = reader.received();
            lastChange = Clock::now();
        }
    }
    return qint64(seen);
}

qint64 responderBurst(int count)
{
    bool led = false;
    BareResponder responder([&](const QByteArray &request) { return AnswerRules::answerFrame(request, &led); },
                            DefaultLimitBufferBytes);
    return burstAnswered(responder.port(), count, [] {
        std::this_thread::sleep_for(SettleTime);
        return true;
    });
}

// What one reader kept of every try of one burst size.
struct BurstTries
{
    QList<qint64> kept;

    qint64 median() const
    {
        QList<double> samples;
        for (qint64 k : kept)
            samples.append(double(k));
        return qint64(BenchReport::quantile(samples, 0.5));
    }
    int inFull(int count) const { return int(std::count(kept.begin(), kept.end(), qint64(count))); }
    QString text(int count) const
    {
        QStringList each;
        for (qint64 k : kept)
            each.append(QString::number(k));
        return QStringLiteral("median %1, %2/%3 in full (%4)")
                .arg(median()).arg(inFull(count)).arg(kept.size()).arg(each.join(QLatin1Char('/')));
    }
};

} // namespace

namespace BurstFigure {

void run()
{
    // How the system schedules reader and sender differs from one try to the
    // next: every size is tried many times, the three readers in turn, each
    // try starting with another of them, and the medians compared.
    constexpr int Tries = 10;
    const QList<int> counts { 1000, 2000, 3000, 5000 };
    const std::function<qint64(int)> readers[] = { windowBurst, readerBurst, responderBurst };
    for (int count : counts) {
        BurstTries tries[3];
        for (int i = 0; i < Tries; ++i) {
            for (int k = 0; k < 3; ++k) {
                const int which = (i + k) % 3;
                tries[which].kept.append(readers[which](count));
            }
        }
        const BurstTries &window = tries[0];
        const BurstTries &reader = tries[1];
        const BurstTries &responder = tries[2];
        std::printf("B9 %d window: %s\nB9 %d reader: %s\nB9 %d responder: %s\n", count,
                    qPrintable(window.text(count)), count, qPrintable(reader.text(count)), count,
                    qPrintable(responder.text(count)));
        std::fflush(stdout);
        const double ratio = reader.median() ? double(window.median()) / double(reader.median()) : 0;
        BenchReport::row(QStringLiteral("B9"),
                         QStringLiteral("back-to-back burst of %1, median kept of %2 tries, %3-byte receive buffer (%4)")
                                 .arg(count).arg(Tries).arg(DefaultLimitBufferBytes).arg(BenchReport::platformName()),
                         QStringLiteral("%1, %2/%3 in full (during a send wait)")
                                 .arg(window.median()).arg(window.inFull(count)).arg(Tries),
                         QStringLiteral("bare reader %1, %2/%4 in full; bare responder %3, %5/%4 in full")
                                 .arg(reader.median()).arg(reader.inFull(count)).arg(responder.median())
                                 .arg(Tries).arg(responder.inFull(count)),
                         ratio, QStringLiteral("≥ the bare reader's"), window.median() >= reader.median());
    }
}

} // namespace BurstFigure
