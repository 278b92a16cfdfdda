#pragma once

#include <QString>

class QWidget;
struct BindFailure;
struct SendFailure;

// The program file's name up to its first dot, letters after the first in
// lower case: "VANTREL.EXE" gives "Vantrel".
QString applicationTitle(const QString &programPath);

// A modal box with one OK button and the application title as caption;
// informative and detailed text below the text where given. Returns when
// the operator dismisses it; events keep running meanwhile.
void showMessage(QWidget *parent, const QString &text, const QString &informative = QString(),
                 const QString &detailed = QString());

// "Fehler beim Senden...." with the reason below it.
void showSendFailure(QWidget *parent, const SendFailure &failure);

// The box a copy that cannot listen shows before it ends: "Application
// Error", the fixed text, the reason below it.
void showBindFailure(const BindFailure &failure);
