#pragma once

#include <QByteArray>

#include <memory>
#include <thread>

// Standard input line by line, read on a thread of its own: waiting for
// the next line (a terminal, a slow pipe) never holds up a stop signal.
class StdinLines
{
public:
    enum class Next { Line, Waiting, End };

    StdinLines();
    // A reader still waiting for input is left to end with the process.
    ~StdinLines();
    StdinLines(const StdinLines &) = delete;
    StdinLines &operator=(const StdinLines &) = delete;

    // Waits up to timeoutMs for the next line, with its line break.
    Next next(int timeoutMs, QByteArray *line);

private:
    struct Shared;

    std::shared_ptr<Shared> shared;
    std::thread reader;
};
