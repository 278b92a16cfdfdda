#pragma once

#include <QString>

#include <optional>

class QWidget;

// Qt's own file dialog (the same on every platform, screen readers
// included) with one choice added: whether each line's time goes first.
// The folder and the choice are kept for the next save in this run.
class LogSaveDialog
{
public:
    static constexpr const char *TimeChoiceText = "Add each line's &time as a first column";

    struct Choice
    {
        QString path;
        bool withTimes = false;
    };

    // A file to save one log in, offered as suggestedName in the last folder.
    static std::optional<Choice> askFile(QWidget *parent, const QString &caption, const QString &suggestedName);
    // A folder to save several logs in.
    static std::optional<Choice> askFolder(QWidget *parent, const QString &caption);
};
