#include "filedialogdriver.h"

#include "logsavedialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

FileDialogDriver::FileDialogDriver(QObject *parent)
    : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &FileDialogDriver::poll);
    timer.start(5);
}

void FileDialogDriver::answerNext(const QString &path, bool withTimes, std::function<void()> onAccepted)
{
    nextPath = path;
    nextWithTimes = withTimes;
    nextAccepted = std::move(onAccepted);
}

void FileDialogDriver::poll()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible()
            && !handled.contains(dialog)) {
            handled.append(dialog);
            answer(dialog);
        } else if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()
                   && box->button(QMessageBox::Yes) && !answeredBoxes.contains(box)) {
            answeredBoxes.append(box);
            asked.append(box->text());
            // Clicked from the event loop, not from inside this poll.
            QTimer::singleShot(0, box, [box, this] {
                if (QAbstractButton *button = box->button(questionAnswer))
                    button->click();
            });
        } else if (auto *progress = qobject_cast<QProgressDialog *>(widget); progress && progressHook) {
            progressHook(progress);
        }
    }
}

void FileDialogDriver::answer(QFileDialog *dialog)
{
    captions.append(dialog->windowTitle());
    ++answered;
    if (nextPath.isEmpty()) {
        QTimer::singleShot(0, dialog, &QDialog::reject);
        return;
    }
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!name || !buttons)
        qFatal("Qt's file dialog has no name field or buttons");
    offered.append(name->text());
    name->setText(nextPath);
    const QString choiceText = QString::fromLatin1(LogSaveDialog::TimeChoiceText);
    for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
        if (box->text() == choiceText)
            box->setChecked(nextWithTimes);
    }
    if (nextAccepted)
        connect(dialog, &QDialog::accepted, this, nextAccepted);
    QPushButton *accept = buttons->button(QDialogButtonBox::Save);
    if (!accept)
        accept = buttons->button(QDialogButtonBox::Open);
    if (!accept)
        qFatal("Qt's file dialog has neither Save nor Choose");
    QTimer::singleShot(0, accept, &QPushButton::click);
    nextPath.clear();
    nextAccepted = {};
}
