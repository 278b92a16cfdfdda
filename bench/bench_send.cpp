// B3 "Send UDP" exchange: the window's send action against a board that
// answers at once, beside a bare socket/send/receive/close loop.
#include "bareresponder.h"
#include "benchreport.h"
#include "commandframe.h"
#include "windowcontrol.h"

#include "tform1.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Warm-up exchanges run and count towards failures like the others, but their times are dropped,
// so each list ends with 3000 samples.
constexpr int WarmUp = 100;
constexpr int Exchanges = 3000;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Times click() alone. The indicator is read with no event loop run in between, so the whole
// exchange has to be over when click() returns.
QList<double> windowExchanges(quint16 boardPort, int *failures)
{
    TForm1 form(0);
    form.show();
    control<QLineEdit>(form, "Tb_Des_IP")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(form, "Tb_Des_Port")->setText(QString::number(boardPort));
    // The same 2000 goes to the poll() of the bare loop and to the --timeout of the command-line
    // run.
    control<QLineEdit>(form, "Tb_TimeOut")->setText(QStringLiteral("2000"));
    auto *send = control<QPushButton>(form, "Bu_Send_UDP");
    auto *led = control<QRadioButton>(form, "x_LED");
    QList<double> times;
    for (int i = 0; i < WarmUp + Exchanges; ++i) {
        // Cleared before each press; otherwise an "ON" left by the previous exchange would hide a
        // failed one.
        led->setChecked(false);
        const auto started = Clock::now();
        send->click();
        const auto ended = Clock::now();
        // The reply "ON" sets the indicator: the exchange went through.
        if (!led->isChecked())
            ++*failures;
        if (i >= WarmUp)
            times.append(micros(ended - started));
        // Between two presses the window repaints, as it would for a person.
        QCoreApplication::processEvents();
    }
    return times;
}

// What the send action does, in plain calls: a fresh socket per exchange.
QList<double> bareExchanges(quint16 boardPort, const QByteArray &request, int *failures)
{
    sockaddr_in board {};
    board.sin_family = AF_INET;
    board.sin_port = htons(boardPort);
    board.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char buffer[8193];
    QList<double> times;
    for (int i = 0; i < WarmUp + Exchanges; ++i) {
        const auto started = Clock::now();
        // Opening and closing the socket both fall inside the timed span.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        bool ok = fd >= 0
                && ::sendto(fd, request.constData(), size_t(request.size()), 0,
                            reinterpret_cast<const sockaddr *>(&board), sizeof board) == request.size();
        pollfd entry { fd, POLLIN, 0 };
        // The && chain skips the wait when the send failed. A timeout, an error or an empty
        // datagram all count as a failure.
        ok = ok && ::poll(&entry, 1, 2000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
        // Runs after failures too, or thousands of rounds could use up the process's descriptors.
        if (fd >= 0)
            ::close(fd);
        const auto ended = Clock::now();
        // A failed exchange still leaves its time in the list, so the medians mean little unless
        // the count is zero.
        if (!ok)
            ++*failures;
        if (i >= WarmUp)
            times.append(micros(ended - started));
    }
    return times;
}

// vantrel-cli's wall time for count exchanges, from start to exit.
double cliSeconds(quint16 boardPort, int count, int *failures)
{
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    const auto started = Clock::now();
    cli.start(QStringLiteral(VANTREL_CLI_PROGRAM),
              { QStringLiteral("send"), QStringLiteral("127.0.0.1:%1").arg(boardPort),
                QStringLiteral("--count"), QString::number(count), QStringLiteral("--timeout"),
                QStringLiteral("2000") });
    // Also catches a program that could not be started. A run adds at most one failure, however
    // many of its exchanges went wrong.
    if (!cli.waitForFinished(60000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        ++*failures;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

QString timeText(const QList<double> &times, int failures)
{
    return QStringLiteral("p50 %1 µs, p99 %2 µs%3")
            .arg(BenchReport::quantile(times, 0.5), 0, 'f', 0)
            .arg(BenchReport::quantile(times, 0.99), 0, 'f', 0)
            .arg(failures ? QStringLiteral(", %1 FAILED").arg(failures) : QString());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Every request gets the same "ON" frame. The answer must come without this thread's event
    // loop, which bareExchanges never runs while it blocks in poll().
    BareResponder board([](const QByteArray &) { return CommandFrame::build(11, "ON"); });
    if (!board.isOpen())
        qFatal("no board socket");
    int windowFailures = 0;
    const QList<double> window = windowExchanges(board.port(), &windowFailures);
    int bareFailures = 0;
    const QList<double> bare = bareExchanges(board.port(), CommandFrame::build(200, "Hi Quirnel"), &bareFailures);
    const double ratio = BenchReport::quantile(window, 0.5) / BenchReport::quantile(bare, 0.5);
    // Medians of 90 and 60 µs give 1.50 and meet the target; a single failure on either side, even
    // in warm-up, still makes the row MISSED.
    BenchReport::row(QStringLiteral("B3"),
                     QStringLiteral("\"Send UDP\" exchange, median time (%1)").arg(BenchReport::platformName()),
                     timeText(window, windowFailures), timeText(bare, bareFailures), ratio,
                     QStringLiteral("≤ 2.0"), ratio <= 2.0 && !windowFailures && !bareFailures);

    // Exchanges a second of "send --count", its start-up taken off by a run of one.
    int cliFailures = 0;
    const double once = cliSeconds(board.port(), 1, &cliFailures);
    const double many = cliSeconds(board.port(), Exchanges + 1, &cliFailures);
    // Both runs contain one start-up and one first exchange, so the difference is 3000 exchanges:
    // 0.05 s and 0.35 s give 10000 a second. The floor keeps the divisor positive if the longer
    // run was not slower.
    const double cliRate = Exchanges / qMax(many - once, 1e-6);
    double bareTotalUs = 0;
    for (double us : bare)
        bareTotalUs += us;
    // Sums only the timed spans: 3000 samples of 50 µs make 0.15 s, or 20000 a second.
    const double bareRate = bare.size() / (bareTotalUs / 1e6);
    // Here the ratio compares rates, so higher is better, the reverse of B3. With no target, "met"
    // only means that neither the command-line runs nor the bare loop failed.
    BenchReport::row(QStringLiteral("B8"),
                     QStringLiteral("vantrel-cli send --count, exchanges a second (start-up %1 ms)")
                             .arg(once * 1000, 0, 'f', 0),
                     QStringLiteral("%1/s%2").arg(cliRate, 0, 'f', 0)
                             .arg(cliFailures ? QStringLiteral(", %1 FAILED").arg(cliFailures) : QString()),
                     QStringLiteral("%1/s").arg(bareRate, 0, 'f', 0), cliRate / bareRate,
                     QStringLiteral("none set"), !cliFailures && !bareFailures);
    // Missed targets and failed exchanges show only in the rows; the exit status stays 0.
    return 0;
}
