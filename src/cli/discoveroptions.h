#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

class QCommandLineParser;
struct CliOptions;

// The options only discover adds to the command line.
QList<QCommandLineOption> discoverOptionList();

// discover [COMMAND [TEXT]], or send --broadcast --all; positional holds
// the arguments after the verb. False with *error on wrong usage.
bool parseDiscover(const QCommandLineParser &parser, const QStringList &positional, CliOptions *options,
                   QString *error);
