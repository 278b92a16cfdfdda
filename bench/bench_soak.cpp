// Soak: the real window, offscreen, for a given time under a mixed load;
// writes a row of figures a minute as CSV and ends with its verdict.
#include "soakrun.h"

#include <QApplication>
#include <QCommandLineParser>

// Exits with 0 when the run's checks all passed, 1 when one failed and 2 when an option's value is
// refused, so a script can tell a bad call from a bad run.
int main(int argc, char *argv[])
{
    // The application object must stand before SoakRun, whose window is made of widgets.
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the window under a mixed load and judges its figures."));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"), QStringLiteral("How long to run (default 30)."),
                                     QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("Where to write the figures."),
                                 QStringLiteral("FILE"), QStringLiteral("soak.csv"));
    const QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("Board commands a second (default 200)."),
                                  QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption burst(QStringLiteral("burst"),
                                   QStringLiteral("Commands in each burst, every 15 s (default 100)."),
                                   QStringLiteral("N"), QStringLiteral("100"));
    parser.addOptions({ minutes, csv, rate, burst });
    // Ends the program itself on --help or an unknown option, so what follows sees only options
    // that parsed.
    parser.process(app);

    SoakRun::Settings settings;
    // toInt() gives 0 for text that is no number, and 0 is a valid burst; only the flag tells
    // "--burst x" from "--burst 0".
    bool ok[3] = { false, false, false };
    settings.minutes = parser.value(minutes).toInt(&ok[0]);
    settings.load.perSecond = parser.value(rate).toInt(&ok[1]);
    settings.load.burstSize = parser.value(burst).toInt(&ok[2]);
    settings.csvPath = parser.value(csv);
    if (!ok[0] || !ok[1] || !ok[2] || settings.minutes < 1 || settings.load.perSecond < 1 || settings.load.burstSize < 0) {
        std::fprintf(stderr, "soak: --minutes and --rate take a whole number from 1, --burst from 0\n");
        return 2;
    }
    SoakRun run(settings);
    return run.exec();
}
