/*
 * Runs vantrel-cli once from start to end, feeds it standard input and returns its exit code,
 * output and running time.
 */
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

// One run of vantrel-cli to its end, bounded in time.
struct CliRun
{
    int exitCode = -1; // -1: did not end normally in time
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;

    QList<QByteArray> lines() const
    {
        // The piece behind the last newline is dropped: "a\nb\n" gives "a" and "b", and empty
        // output gives no lines.
        QList<QByteArray> all = out.split('\n');
        all.removeLast();
        return all;
    }
};

inline CliRun runCli(const QStringList &arguments, const QByteArray &input = QByteArray(),
                     int timeoutMs = 20000)
{
    CliRun run;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(VANTREL_CLI_PROGRAM), arguments);
    if (!process.waitForStarted(timeoutMs))
        return run;
    process.write(input);
    // Closing the channel gives the program an end of input; one that reads commands would
    // otherwise wait until the time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.elapsedMs = clock.elapsed();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}
