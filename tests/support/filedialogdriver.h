#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QFileDialog;
class QProgressDialog;

// Answers Qt's own file dialogs as a person would: types a path into the
// name field, sets or clears the time choice, presses Save or Choose. It
// answers Qt's yes-or-no questions ("replace?") as told, and shows each
// progress dialog it sees to a hook of the test's.
class FileDialogDriver : public QObject
{
    Q_OBJECT

public:
    explicit FileDialogDriver(QObject *parent = nullptr);

    // How the next file dialog is answered; onAccepted runs as it closes,
    // before anything is saved. An empty path cancels it.
    void answerNext(const QString &path, bool withTimes, std::function<void()> onAccepted = {});
    void setQuestionAnswer(QMessageBox::StandardButton button) { questionAnswer = button; }
    void onProgress(std::function<void(QProgressDialog *)> hook) { progressHook = std::move(hook); }

    int dialogsAnswered() const { return answered; }
    // The captions of the dialogs and the texts of the questions seen.
    QStringList dialogCaptions() const { return captions; }
    // What each dialog's name field offered before it was typed over.
    QStringList offeredNames() const { return offered; }
    QStringList questions() const { return asked; }

private:
    void poll();
    void answer(QFileDialog *dialog);

    QTimer timer;
    QString nextPath;
    bool nextWithTimes = false;
    std::function<void()> nextAccepted;
    std::function<void(QProgressDialog *)> progressHook;
    QMessageBox::StandardButton questionAnswer = QMessageBox::Yes;
    QList<QPointer<QFileDialog>> handled;
    QList<QPointer<QMessageBox>> answeredBoxes;
    QStringList captions;
    QStringList offered;
    QStringList asked;
    int answered = 0;
};
