#include "boardfleet.h"
#include "boardoptions.h"
#include "localenote.h"
#include "socketplatform.h"
#include "trafficprinter.h"

#include <QCoreApplication>

#include <cstdio>

namespace ExitCode {
constexpr int Ok = 0;
constexpr int Failure = 1;
constexpr int Usage = 2;
} // namespace ExitCode

int main(int argc, char *argv[])
{
    holdBackLocaleSwitchNote();
    QCoreApplication app(argc, argv);
    const BoardOptions options = BoardOptions::parse(app.arguments());
    switch (options.outcome) {
    case BoardOptions::Outcome::Help:
        std::fputs(qPrintable(options.helpText), stdout);
        return ExitCode::Ok;
    case BoardOptions::Outcome::UsageError:
        std::fprintf(stderr, "vantrel-board: %s\nTry \"vantrel-board --help\".\n",
                     qPrintable(options.error));
        return ExitCode::Usage;
    case BoardOptions::Outcome::Run:
        break;
    }

    TrafficPrinter printer(options.details);
    BoardFleet board(options, printer);
    SocketPlatform::routeStopSignals(&app, [&](int signalNumber) {
        printer.note(QStringLiteral("stopped by signal %1").arg(signalNumber));
        app.exit(ExitCode::Ok);
    });
    QObject::connect(&board, &BoardFleet::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    if (!board.start())
        return ExitCode::Failure;
    return app.exec();
}
