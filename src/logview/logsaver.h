#pragma once

#include "logfilewriter.h"

#include <QList>
#include <QString>

class LogView;
class QWidget;

// Saving logs as the operator asks: Qt's file dialog, then the writing on a
// thread of its own, from copies of the logs taken at that moment, so the
// window's thread goes on answering the board; a progress dialog that can
// cancel; a box that says why a save failed. Each call returns once the
// save is over; events keep running meanwhile.
class LogSaver
{
public:
    using Outcome = LogFileWriter::Outcome;

    // "Save As…": one log, into a file the operator picks.
    static Outcome saveAs(LogView *log);
    // "Save All Logs…": each log into the folder the operator picks, named
    // after its save name, asking first whether to replace files there.
    static Outcome saveAll(QWidget *parent, const QList<const LogView *> &logs);
    // The file name a log is saved under in a folder.
    static QString fileNameFor(const LogView *log);

    // Writes the files behind a progress dialog; a failure opens a box
    // naming the file and the system's reason.
    static Outcome write(QWidget *parent, std::vector<LogFileWriter::File> files, bool withTimes);
};
