#include "logsavedialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>

namespace {

struct Remembered
{
    QString folder = QDir::homePath();
    bool withTimes = false;
};

Remembered &remembered()
{
    static Remembered last;
    return last;
}

std::optional<LogSaveDialog::Choice> ask(QFileDialog &dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *times = new QCheckBox(QCoreApplication::translate("LogSaveDialog", LogSaveDialog::TimeChoiceText), &dialog);
    times->setChecked(remembered().withTimes);
    // Qt's own dialog lays itself out on a grid: the choice goes below it all.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(times, grid->rowCount(), 0, 1, grid->columnCount());
    else if (dialog.layout())
        dialog.layout()->addWidget(times);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const LogSaveDialog::Choice choice { dialog.selectedFiles().first(), times->isChecked() };
    remembered().withTimes = choice.withTimes;
    return choice;
}

} // namespace

std::optional<LogSaveDialog::Choice> LogSaveDialog::askFile(QWidget *parent, const QString &caption,
                                                           const QString &suggestedName)
{
    QFileDialog dialog(parent, caption, remembered().folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({ QCoreApplication::translate("LogSaveDialog", "Log files (*.log)"),
                            QCoreApplication::translate("LogSaveDialog", "Text files (*.txt)"),
                            QCoreApplication::translate("LogSaveDialog", "All files (*)") });
    dialog.setDefaultSuffix(QStringLiteral("log"));
    dialog.selectFile(suggestedName);
    const std::optional<Choice> choice = ask(dialog);
    if (choice)
        remembered().folder = QFileInfo(choice->path).absolutePath();
    return choice;
}

std::optional<LogSaveDialog::Choice> LogSaveDialog::askFolder(QWidget *parent, const QString &caption)
{
    QFileDialog dialog(parent, caption, remembered().folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const std::optional<Choice> choice = ask(dialog);
    if (choice)
        remembered().folder = choice->path;
    return choice;
}
