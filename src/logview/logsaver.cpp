#include "logsaver.h"

#include "logsavedialog.h"
#include "logview.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// A save this short shows no progress dialog at all.
constexpr int ProgressDelayMs = 400;
constexpr int ProgressTickMs = 50;
constexpr int ProgressSteps = 1000;
const QString FileSuffix = QStringLiteral(".log");

QString tr(const char *text)
{
    return QCoreApplication::translate("LogSaver", text);
}

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

void showFailure(QWidget *parent, const LogFileWriter &writer)
{
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    tr("Could not save the log to \"%1\":\n%2\n\nA file that was there before is left as it was.")
                            .arg(shownPath(writer.failedPath()), writer.errorString()),
                    QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// The log's copy for the writer: offsets and times are copied, the text
// blocks are shared until the log next changes them.
LogFileWriter::File fileOf(const LogView *log, const QString &path)
{
    return { log->lines(), path };
}

} // namespace

QString LogSaver::fileNameFor(const LogView *log)
{
    QString name = log->saveName().isEmpty() ? tr("Log") : log->saveName();
    // Characters no file name may hold on one system or another.
    for (QChar &c : name) {
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    return name + FileSuffix;
}

LogSaver::Outcome LogSaver::saveAs(LogView *log)
{
    const QString caption = log->saveName().isEmpty() ? tr("Save Log As")
                                                      : tr("Save \"%1\" As").arg(log->saveName());
    const std::optional<LogSaveDialog::Choice> choice = LogSaveDialog::askFile(log, caption, fileNameFor(log));
    if (!choice)
        return Outcome::Cancelled;
    std::vector<LogFileWriter::File> files;
    files.push_back(fileOf(log, choice->path));
    return write(log, std::move(files), choice->withTimes);
}

LogSaver::Outcome LogSaver::saveAll(QWidget *parent, const QList<const LogView *> &logs)
{
    const std::optional<LogSaveDialog::Choice> choice =
            LogSaveDialog::askFolder(parent, tr("Save All Logs in Folder"));
    if (!choice)
        return Outcome::Cancelled;
    const QDir folder(choice->path);
    QStringList existing;
    for (const LogView *log : logs) {
        if (QFileInfo::exists(folder.filePath(fileNameFor(log))))
            existing.append(fileNameFor(log));
    }
    if (!existing.isEmpty()) {
        QMessageBox ask(QMessageBox::Question, QGuiApplication::applicationDisplayName(),
                        tr("These files already exist in \"%1\":\n\n%2\n\nDo you want to replace them?")
                                .arg(shownPath(folder.absolutePath()), existing.join(QLatin1Char('\n'))),
                        QMessageBox::Yes | QMessageBox::No, parent);
        ask.setDefaultButton(QMessageBox::No);
        if (ask.exec() != QMessageBox::Yes)
            return Outcome::Cancelled;
    }
    // The logs as they are now, once nothing is left to ask.
    std::vector<LogFileWriter::File> files;
    for (const LogView *log : logs)
        files.push_back(fileOf(log, folder.filePath(fileNameFor(log))));
    return write(parent, std::move(files), choice->withTimes);
}

LogSaver::Outcome LogSaver::write(QWidget *parent, std::vector<LogFileWriter::File> files, bool withTimes)
{
    if (files.empty())
        return Outcome::Saved;
    const QString target = files.size() == 1 ? shownPath(files.front().path)
                                             : shownPath(QFileInfo(files.front().path).absolutePath());
    LogFileWriter writer(std::move(files), withTimes);
    QProgressDialog progress(tr("Saving %1 lines to \"%2\"…")
                                     .arg(QLocale().toString(writer.totalLines()), target),
                             tr("Cancel"), 0, ProgressSteps, parent);
    progress.setWindowTitle(QGuiApplication::applicationDisplayName());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(ProgressDelayMs);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QObject::connect(&progress, &QProgressDialog::canceled, [&writer] { writer.cancel(); });

    std::unique_ptr<QThread> thread(QThread::create([&writer] { writer.run(); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &progress, [&] {
        const qint64 total = std::max<qint64>(1, writer.totalLines());
        progress.setValue(int(writer.linesWritten() * ProgressSteps / total));
    });
    thread->start();
    progress.setValue(0);
    tick.start(ProgressTickMs);
    // The window's thread turns here, answering the board, until the writer ends.
    if (!thread->isFinished())
        loop.exec();
    // A quit of the whole program ends the loop early: the copies must not
    // go while the writer still reads them.
    if (!thread->isFinished())
        writer.cancel();
    thread->wait();
    tick.stop();
    progress.reset();
    if (writer.outcome() == Outcome::Failed)
        showFailure(parent, writer);
    return writer.outcome();
}
