#include "boardprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

BoardProcess::BoardProcess(const QStringList &arguments, const QString &program)
{
    process.start(program, arguments);
}

BoardProcess::~BoardProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(DefaultWaitMs);
    }
}

QList<QByteArray> BoardProcess::outputLines()
{
    output += process.readAllStandardOutput();
    QList<QByteArray> lines = output.split('\n');
    lines.removeLast(); // the unfinished rest
    return lines;
}

QByteArray BoardProcess::errorOutput()
{
    errors += process.readAllStandardError();
    return errors;
}

template<typename Condition>
bool BoardProcess::waitUntil(Condition condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        // A last look after the process ended or time ran out catches output that came since the
        // previous check.
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return condition();
        process.waitForReadyRead(50);
    }
}

quint16 BoardProcess::waitForPort(int timeoutMs)
{
    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
    QRegularExpressionMatch match;
    waitUntil([&] {
        match = listening.match(QString::fromLocal8Bit(errorOutput()));
        return match.hasMatch();
    }, timeoutMs);
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

bool BoardProcess::waitForLine(const QByteArray &line, int timeoutMs)
{
    return waitUntil([&] { return outputLines().contains(line); }, timeoutMs);
}

bool BoardProcess::waitForNote(const QByteArray &text, int timeoutMs, int count)
{
    return waitUntil([&] { return errorOutput().count(text) >= count; }, timeoutMs);
}

int BoardProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() also returns false for a process that had already ended, so the state
    // decides.
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning)
        return -1;
    outputLines();
    errorOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
