#include "bridgeoptions.h"
#include "bridgesession.h"
#include "clioptions.h"
#include "discoversession.h"
#include "exitcode.h"
#include "listensession.h"
#include "localenote.h"
#include "sendsession.h"
#include "socketplatform.h"
#include "vantrelversion.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int runBridge(QCoreApplication &app)
{
    const BridgeOptions options = BridgeOptions::parse(app.arguments());
    switch (options.mode) {
    case BridgeOptions::Mode::Help:
        std::fputs(qPrintable(options.helpText), stdout);
        return ExitCode::Ok;
    case BridgeOptions::Mode::UsageError:
        std::fprintf(stderr, "vantrel-cli: %s\nTry \"vantrel-cli bridge --help\".\n", qPrintable(options.error));
        return ExitCode::Usage;
    case BridgeOptions::Mode::Run:
        break;
    }
    BridgeSession session(options);
    QObject::connect(&session, &BridgeSession::finished, &app, [] { QCoreApplication::exit(ExitCode::Ok); });
    SocketPlatform::routeStopSignals(&app, [&session](int) { session.stop(); });
    const int exitCode = session.start();
    if (exitCode >= 0)
        return exitCode;
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    holdBackLocaleSwitchNote();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    if (app.arguments().value(1) == QLatin1String("bridge"))
        return runBridge(app);
    const CliOptions options = CliOptions::parse(app.arguments());
    switch (options.mode) {
    case CliOptions::Mode::Help:
        std::fputs(qPrintable(options.helpText), stdout);
        return ExitCode::Ok;
    case CliOptions::Mode::Version:
        std::printf("vantrel-cli %s\n", VANTREL_VERSION);
        return ExitCode::Ok;
    case CliOptions::Mode::UsageError:
        std::fprintf(stderr, "vantrel-cli: %s\nTry \"vantrel-cli --help\".\n",
                     qPrintable(options.error));
        return ExitCode::Usage;
    case CliOptions::Mode::Send: {
        SendSession session(options);
        // The run looks at the event loop between its waits: a stop ends it
        // there, with its summary, instead of the process ending at once.
        SocketPlatform::routeStopSignals(&app, [&session](int signalNumber) {
            session.requestStop(signalNumber);
        });
        return session.run();
    }
    case CliOptions::Mode::Discover:
        return DiscoverSession(options).run();
    case CliOptions::Mode::Listen:
        break;
    }

    ListenSession session(options);
    // Routed before listening: a script may signal as soon as the port is
    // named, and the request then waits in the event loop's queue.
    SocketPlatform::routeStopSignals(&app, [&session](int) {
        session.stop();
        QCoreApplication::exit(ExitCode::Ok);
    });
    if (!session.start())
        return ExitCode::Failed;
    return app.exec();
}
