#pragma once

#include "bareresponder.h"
#include "latencyhistogram.h"
#include "loopbackpeer.h"
#include "messageboxcatcher.h"
#include "soakload.h"
#include "tform1.h"

#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

class LogView;
class QLineEdit;
class QPushButton;

// One soak run of the real window: the board's commands (SoakLoad), a
// "Send UDP" exchange every 100 ms against a board on 127.0.0.1 that now and
// then stays silent or has no port open, a broken datagram now and then, and
// an operator who dismisses every box the window opens. Once a minute it
// writes a row of figures; at the end it judges them.
class SoakRun : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int minutes = 30;
        QString csvPath;
        // Its listener port and time are the run's own.
        SoakLoad::Settings load;
    };
    // What a traffic line may cost the logs' memory, all told: the bound the
    // log's own memory test and benchmark hold it to.
    static constexpr double LogBytesPerLine = 64;
    static constexpr double LatencyGrowthLimit = 1.5;

    explicit SoakRun(const Settings &settings);
    ~SoakRun() override;

    // Runs to the end; 0 when every condition held, 1 otherwise.
    int exec();

private:
    struct Minute
    {
        int minute = 0;
        qint64 rssKiB = 0;
        int fds = 0;
        int threads = 0;
        qint64 logLines = 0;
        SoakLoad::Counts commands;
        quint64 lost = 0;
        SoakLoad::Timings timings;
        quint64 presses = 0;
        qint64 repliesLogged = 0;
        quint64 timeoutBoxes = 0;
        quint64 sendErrorBoxes = 0;
        quint64 brokenSent = 0;
        quint64 brokenBoxes = 0;
    };
    enum class Exchange { Answered, Silent, NoPort };

    void press();
    void sendBroken();
    void sample();
    void tallyBoxes();
    qint64 logLines() const;
    qint64 allowedKiB(const Minute &row) const;
    void writeRow(const Minute &row);
    int verdict();
    void reportWaits() const;

    const Settings settings;
    TForm1 form { 0 };
    QPushButton *sendButton = nullptr;
    QLineEdit *address = nullptr;
    QLineEdit *port = nullptr;
    QLineEdit *parameter = nullptr;
    QList<LogView *> logs;
    LogView *replyLog = nullptr;
    BareResponder board;
    quint16 closedPort = 0;
    LoopbackPeer brokenPeer;
    MessageBoxCatcher boxes;
    std::unique_ptr<SoakLoad> load;
    QTimer pressTimer;
    QTimer operatorTimer;
    QTimer brokenTimer;
    QTimer minuteTimer;
    // Set aside for the whole run at the start, so that the run's own
    // bookkeeping adds nothing to the memory it measures.
    std::vector<Minute> rows;
    quint64 presses[3] = { 0, 0, 0 };
    quint64 brokenSent = 0;
    quint64 timeoutBoxes = 0;
    quint64 sendErrorBoxes = 0;
    quint64 brokenBoxes = 0;
    quint64 otherBoxes = 0;
    std::FILE *csv = nullptr;
};
