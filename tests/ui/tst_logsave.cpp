#include "commandframe.h"
#include "fakeboard.h"
#include "filedialogdriver.h"
#include "formcontrols.h"
#include "loopbackpeer.h"
#include "messageboxcatcher.h"
#include "numberedtrafficline.h"
#include "testmain.h"
#include "waitinloop.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

// Saving logs from the real window: its context menus, Qt's file dialog
// answered as a person would, real files, real boxes.
class tst_LogSave : public QObject
{
    Q_OBJECT

private slots:
    void savesLinesAsShown_data();
    void savesLinesAsShown();
    void savesAllLogs();
    void cancelLeavesOlderFile();
    void answersWhileSaving();
    void failureLeavesOlderFile_data();
    void failureLeavesOlderFile();
};

namespace {

// A log this large takes a good part of a second to save with its times.
constexpr qint64 BigLog = 5000000;
const QByteArray OlderText("older file\n");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot read " + path.toUtf8() + ")");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Opens the log's context menu where a person right-clicks and picks entry.
bool chooseFromMenu(LogView *log, const QString &entry)
{
    const QPoint at(20, 10);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, log->viewport()->mapToGlobal(at));
    QApplication::sendEvent(log->viewport(), &request);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return false;
    for (QAction *action : menu->actions()) {
        if (action->text().remove(QLatin1Char('&')) == entry) {
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return true;
        }
    }
    menu->close();
    return false;
}

// The boxes that only tell (an OK button), not the questions answered.
QStringList toldBoxes(const MessageBoxCatcher &boxes, const FileDialogDriver &dialogs)
{
    QStringList told = boxes.texts();
    for (const QString &question : dialogs.questions())
        told.removeOne(question);
    return told;
}

void fill(LogView *log, qint64 lines)
{
    for (qint64 i = 0; i < lines; ++i)
        log->appendLine(numberedTrafficLine(i));
}

// The file's lines, '\n' after each, as one log's lines are saved.
QByteArray fileOf(const LogView *log)
{
    QByteArray bytes;
    for (qint64 i = 0; i < log->lines().lineCount(); ++i)
        bytes += log->lines().line(i).toByteArray() + '\n';
    return bytes;
}

} // namespace

void tst_LogSave::savesLinesAsShown_data()
{
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("withTimes");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("board's command, Latin-1 byte") << false << QByteArray("caf\xe9") << false
                                                   << QByteArray("caf\xe9");
    QTest::newRow("board's command, with times") << false << QByteArray("caf\xe9") << true << QByteArray("caf\xe9");
    QTest::newRow("line feed in the board's text") << false << QByteArray("a\nb\\x") << false
                                                   << QByteArray("a\\x0ab\\x");
    QTest::newRow("typed line, with times") << true << QByteArray("typed \xe9") << true << QByteArray("typed \xe9");
}

// "Save As…" writes the line byte for byte over an older file, after asking.
void tst_LogSave::savesLinesAsShown()
{
    QFETCH(bool, typed);
    QFETCH(QByteArray, text);
    QFETCH(bool, withTimes);
    QFETCH(QByteArray, saved);

    TForm1 form(0);
    FormControls c(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    MessageBoxCatcher boxes;
    FileDialogDriver dialogs;
    LogView *log = typed ? c.sentLog : c.boardCommandLog;
    QByteArray line;
    if (typed) {
        log->setFocus();
        for (const QChar ch : QString::fromLatin1(text))
            QTest::sendKeyEvent(QTest::Click, log, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        line = text;
    } else {
        LoopbackPeer board;
        QVERIFY(board.send(form.listenPort(), CommandFrame::build(5, text)));
        QVERIFY(waitInLoop([&] { return !log->lines().isEmpty(); }, 5000));
        line = "127.0.0.1:" + QByteArray::number(form.listenPort()) + "\t<  5> - " + saved;
    }
    QCOMPARE(log->lines().lineCount(), 1);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.log"));
    QVERIFY(writeFile(path, OlderText));
    dialogs.answerNext(path, withTimes);
    QVERIFY(chooseFromMenu(log, QStringLiteral("Save As…")));
    QCOMPARE(dialogs.dialogsAnswered(), 1);
    const QString heading = log->accessibleName();
    QCOMPARE(dialogs.dialogCaptions(), QStringList { "Save \"" + heading + "\" As" });
    QCOMPARE(dialogs.offeredNames(), QStringList { heading + ".log" });
    QCOMPARE(dialogs.questions().size(), 1);
    QVERIFY2(dialogs.questions().first().contains(QLatin1String("already exists")), qPrintable(dialogs.questions().first()));
    QCOMPARE(toldBoxes(boxes, dialogs), QStringList());

    const QByteArray file = readAll(path);
    if (!withTimes) {
        QCOMPARE(file, line + '\n');
        return;
    }
    const qsizetype tab = file.indexOf('\t');
    QVERIFY(tab >= 0);
    QCOMPARE(file.mid(tab + 1), line + '\n');
    const QString time = QString::fromLatin1(file.left(tab));
    const LineStore::Stamp stamp = log->lines().stamp(0);
    if (typed) {
        QVERIFY(!stamp.hasTime());
        QCOMPARE(time, QString());
        return;
    }
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"))
                     .match(time).hasMatch(),
             qPrintable(time));
    const QDateTime read = QDateTime::fromString(time, Qt::ISODateWithMs);
    QVERIFY(read.isValid());
    QCOMPARE(read.toMSecsSinceEpoch(), stamp.msecsSinceEpoch);
}

// "Save All Logs…" writes the four logs under their headings' names after
// an exchange both ways, and asks before it replaces files that are there.
void tst_LogSave::savesAllLogs()
{
    TForm1 form(0);
    FormControls c(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    MessageBoxCatcher boxes;
    FileDialogDriver dialogs;

    // The board answers the window's send, then sends a command of its own.
    // The window's own answers to it are not answered again.
    FakeBoard board([](const QByteArray &request) {
        return request.startsWith(CommandFrame::build(255, QByteArray()))
                ? std::vector<FakeBoard::Reply>()
                : std::vector<FakeBoard::Reply> { { CommandFrame::build(255, "ACK") } };
    });
    c.address->setText(QStringLiteral("127.0.0.1"));
    c.port->setText(QString::number(board.port()));
    c.timeout->setText(QStringLiteral("2000"));
    QCOMPARE(c.address->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(c.port->text(), QString::number(board.port()));
    c.sendButton->click();
    QVERIFY(waitInLoop([&] { return !c.replyLog->lines().isEmpty(); }, 5000));
    QVERIFY(board.sendTo(form.listenPort(), CommandFrame::build(7, "xyz")));
    QVERIFY(waitInLoop([&] { return !c.answerLog->lines().isEmpty(); }, 5000));
    for (const LogView *log : { c.sentLog, c.replyLog, c.boardCommandLog, c.answerLog })
        QVERIFY2(!log->lines().isEmpty(), qPrintable(log->objectName()));

    QTemporaryDir folder;
    QVERIFY(writeFile(folder.filePath(QStringLiteral("Vantrel to WIZ200.log")), OlderText));
    dialogs.answerNext(folder.path(), false);
    QVERIFY(chooseFromMenu(c.answerLog, QStringLiteral("Save All Logs…")));
    QCOMPARE(dialogs.dialogsAnswered(), 1);
    QCOMPARE(dialogs.questions().size(), 1);
    QVERIFY(dialogs.questions().first().contains(QLatin1String("Vantrel to WIZ200.log")));
    QVERIFY(!dialogs.questions().first().contains(QLatin1String("from WIZ200.log")));
    QCOMPARE(toldBoxes(boxes, dialogs), QStringList());
    const QList<std::pair<QString, const LogView *>> expected {
        { "UDP-Response from WIZ200.log", c.replyLog },
        { "UDP-Response to WIZ200.log", c.answerLog },
        { "Vantrel from WIZ200.log", c.boardCommandLog },
        { "Vantrel to WIZ200.log", c.sentLog },
    };
    QStringList names;
    for (const auto &[name, log] : expected)
        names.append(name);
    QCOMPARE(entries(folder.path()), names);
    for (const auto &[name, log] : expected)
        QCOMPARE(readAll(folder.filePath(name)), fileOf(log));

    // Asked again, now of all four; answered No, nothing changes.
    for (const auto &[name, log] : expected)
        QVERIFY(writeFile(folder.filePath(name), OlderText));
    dialogs.setQuestionAnswer(QMessageBox::No);
    dialogs.answerNext(folder.path(), true);
    QVERIFY(chooseFromMenu(c.sentLog, QStringLiteral("Save All Logs…")));
    QCOMPARE(dialogs.questions().size(), 2);
    for (const auto &[name, log] : expected) {
        QVERIFY(dialogs.questions().last().contains(name));
        QCOMPARE(readAll(folder.filePath(name)), OlderText);
    }
    QCOMPARE(entries(folder.path()), names);
}

// Cancel pressed while the lines are being written: the older file stays.
void tst_LogSave::cancelLeavesOlderFile()
{
    TForm1 form(0);
    FormControls c(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    MessageBoxCatcher boxes;
    FileDialogDriver dialogs;
    fill(c.sentLog, BigLog);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.log"));
    QVERIFY(writeFile(path, OlderText));
    int cancelledAt = -1;
    int steps = 0;
    dialogs.onProgress([&](QProgressDialog *progress) {
        if (cancelledAt >= 0 || progress->value() <= 0 || progress->value() >= progress->maximum())
            return;
        cancelledAt = progress->value();
        steps = progress->maximum();
        for (QPushButton *button : progress->findChildren<QPushButton *>())
            button->click();
    });
    dialogs.answerNext(path, true);
    QVERIFY(chooseFromMenu(c.sentLog, QStringLiteral("Save As…")));
    QVERIFY2(cancelledAt > 0, "the save ended before it could be cancelled");
    qDebug("cancelled at %d of %d", cancelledAt, steps);
    QCOMPARE(readAll(path), OlderText);
    QCOMPARE(entries(folder.path()), QStringList { "saved.log" });
    QCOMPARE(toldBoxes(boxes, dialogs), QStringList());
}

// The board's commands are answered while a large log is written, and the
// file holds the log as it was when the save began.
void tst_LogSave::answersWhileSaving()
{
    constexpr int Commands = 100;
    TForm1 form(0);
    FormControls c(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    MessageBoxCatcher boxes;
    FileDialogDriver dialogs;
    fill(c.boardCommandLog, BigLog);

    LoopbackPeer board;
    const quint16 listener = form.listenPort();
    std::atomic<int> answered { 0 };
    std::thread peer;
    dialogs.onProgress([&](QProgressDialog *) {
        if (peer.joinable())
            return;
        peer = std::thread([&] {
            for (int i = 0; i < Commands; ++i) {
                if (!board.send(listener, CommandFrame::build(5, QByteArray::number(i))))
                    return;
                const std::optional<QByteArray> reply = board.receive(2000);
                if (!reply || *reply != CommandFrame::build(255, "ACK"))
                    return;
                answered.fetch_add(1);
            }
        });
    });
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.log"));
    dialogs.answerNext(path, true);
    QVERIFY(chooseFromMenu(c.boardCommandLog, QStringLiteral("Save As…")));
    const int answeredWhileSaving = answered.load();
    QVERIFY(peer.joinable());
    peer.join();
    QCOMPARE(answeredWhileSaving, Commands);
    QCOMPARE(c.boardCommandLog->lines().lineCount(), BigLog + Commands);
    QCOMPARE(toldBoxes(boxes, dialogs), QStringList());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    qint64 lines = 0;
    while (!file.atEnd())
        lines += file.read(1 << 20).count('\n');
    QCOMPARE(lines, BigLog);
}

void tst_LogSave::failureLeavesOlderFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("writable");
    QTest::addColumn<bool>("older");
    QTest::addColumn<QString>("reason");

    // Made by with-small-mounts.sh in a mount namespace of the test's own.
    const QString full = qEnvironmentVariable("VANTREL_TEST_FULL_DIR");
    const QString readOnly = qEnvironmentVariable("VANTREL_TEST_READONLY_DIR");
    const QString writable = qEnvironmentVariable("VANTREL_TEST_WRITABLE_DIR");
    QTest::newRow("folder removed after the dialog") << QString() << QString() << true << "No such file or directory";
    QTest::newRow("disk full") << full << full << true << "No space left on device";
    // Qt looks at an older file before the system is asked, and says so.
    QTest::newRow("read-only folder, older file") << readOnly << writable << true << "is not writable";
    QTest::newRow("read-only folder, new file") << readOnly << writable << false << "Read-only file system";
}

// A save that fails leaves the older file whole, and a box names the file
// and the reason.
void tst_LogSave::failureLeavesOlderFile()
{
    QFETCH(QString, folder);
    QFETCH(QString, writable);
    QFETCH(bool, older);
    QFETCH(QString, reason);

    const bool vanishing = QByteArray(QTest::currentDataTag()).startsWith("folder removed");
    if (!vanishing && folder.isEmpty())
        QSKIP("needs the folders tests/ui/with-small-mounts.sh makes in a mount namespace (ctest runs it so)");
    QTemporaryDir temporary;
    if (vanishing)
        folder = writable = temporary.filePath(QStringLiteral("vanishing"));
    QVERIFY(QDir().mkpath(writable));
    for (const QString &name : entries(writable))
        QVERIFY(QFile::remove(QDir(writable).filePath(name)));
    const QString path = QDir(folder).filePath(QStringLiteral("saved.log"));
    if (older)
        QVERIFY(writeFile(QDir(writable).filePath(QStringLiteral("saved.log")), OlderText));

    TForm1 form(0);
    FormControls c(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    MessageBoxCatcher boxes;
    FileDialogDriver dialogs;
    // More than the small disk holds.
    fill(c.sentLog, 5000);
    dialogs.answerNext(path, false, [&] {
        if (vanishing)
            QDir(folder).removeRecursively();
    });
    QVERIFY(chooseFromMenu(c.sentLog, QStringLiteral("Save As…")));
    QCOMPARE(toldBoxes(boxes, dialogs).size(), 1);
    const QString text = toldBoxes(boxes, dialogs).first();
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    if (vanishing) {
        QVERIFY(!QFileInfo::exists(folder));
        return;
    }
    QCOMPARE(entries(folder), older ? QStringList { "saved.log" } : QStringList());
    if (older)
        QCOMPARE(readAll(path), OlderText);
}

VANTREL_GUI_TEST_MAIN(tst_LogSave)
#include "tst_logsave.moc"
