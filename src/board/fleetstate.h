#pragma once

// What the boards of one simulator share: counts and the end.
struct FleetState
{
    int datagramsReceived = 0;
    int requestsFailed = 0;
    int awaitedAnswers = 0;
    bool finishing = false;
};
