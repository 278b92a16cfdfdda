#include "messageboxcatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

MessageBoxCatcher::MessageBoxCatcher(QObject *parent)
    : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxCatcher::poll);
    timer.start(5);
}

static QList<QMessageBox *> openBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

void MessageBoxCatcher::poll()
{
    for (QMessageBox *box : openBoxes()) {
        if (!recorded.contains(box)) {
            recorded.append(box);
            seen.append({ box->windowTitle(), box->text(), box->informativeText(), box->detailedText() });
            connect(box, &QObject::destroyed, this, [this, box] { recorded.removeAll(box); });
        }
    }
    if (!holding)
        dismissAll();
}

void MessageBoxCatcher::dismissAll()
{
    // Only the innermost modal box can be closed; each close returns to the
    // nested loop below it, where the next poll closes the next one.
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
    }
}

QStringList MessageBoxCatcher::texts() const
{
    QStringList result;
    for (const Box &box : seen)
        result.append(box.text);
    return result;
}

int MessageBoxCatcher::openCount() const
{
    return openBoxes().size();
}
