#include "messagebox.h"

#include "bindfailure.h"
#include "sendfailure.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString applicationTitle(const QString &programPath)
{
    const QString name = QFileInfo(programPath).fileName();
    // Without a dot, indexOf gives -1 and left(-1) keeps the whole name.
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

void showMessage(QWidget *parent, const QString &text, const QString &informative,
                 const QString &detailed)
{
    QMessageBox box(QMessageBox::NoIcon,
                    applicationTitle(QCoreApplication::applicationFilePath()), text,
                    QMessageBox::Ok, parent);
    box.setInformativeText(informative);
    box.setDetailedText(detailed);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void showSendFailure(QWidget *parent, const SendFailure &failure)
{
    showMessage(parent, QString::fromLatin1(SendFailedText), sendFailureText(failure),
                sendFailureDetails(failure));
}

void showBindFailure(const BindFailure &failure)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                    QString::fromLatin1(BindFailedText), QMessageBox::Ok);
    box.setInformativeText(bindFailureText(failure));
    box.exec();
}
