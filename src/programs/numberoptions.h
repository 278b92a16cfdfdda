#pragma once

#include <QString>

#include <initializer_list>

class QCommandLineParser;

// The longest time any program's option takes, in milliseconds: an hour.
constexpr int MaxOptionMs = 3600 * 1000;

// Whole-number options of the programs' command lines, each within bounds.
struct NumberOption
{
    const char *name;
    int min;
    int max;
    int *target; // left as it is when the option is not given
};

// Reads every given option into its target; false at the first that is no
// whole number within its bounds, with *error naming it.
bool readNumberOptions(const QCommandLineParser &parser, std::initializer_list<NumberOption> options,
                       QString *error);
