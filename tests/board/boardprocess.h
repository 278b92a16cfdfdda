#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// The simulator program run by a test (or another program that notes
// "listening on ADDRESS:PORT"), with its output collected line by line.
// Every wait is bounded; the destructor kills a process still running.
class BoardProcess
{
public:
    static constexpr int DefaultWaitMs = 5000;

    explicit BoardProcess(const QStringList &arguments,
                          const QString &program = QStringLiteral(VANTREL_BOARD_PROGRAM));
    ~BoardProcess();
    BoardProcess(const BoardProcess &) = delete;
    BoardProcess &operator=(const BoardProcess &) = delete;

    // Waits for the "listening on ADDRESS:PORT" note; 0 if it never came.
    quint16 waitForPort(int timeoutMs = DefaultWaitMs);
    // Waits until standard output holds exactly this line.
    bool waitForLine(const QByteArray &line, int timeoutMs = DefaultWaitMs);
    // Waits until standard error holds this text (count times).
    bool waitForNote(const QByteArray &text, int timeoutMs = DefaultWaitMs, int count = 1);
    // Exit code, or -1 when the process did not end normally in time.
    int waitForExit(int timeoutMs = DefaultWaitMs);

    QList<QByteArray> outputLines();
    QByteArray errorOutput();
    qint64 processId() const { return process.processId(); }

private:
    template<typename Condition>
    bool waitUntil(Condition condition, int timeoutMs);

    QProcess process;
    QByteArray output;
    QByteArray errors;
};
