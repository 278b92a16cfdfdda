#pragma once

#include <QString>

class QWidget;

// The program file's name up to its first dot, letters after the first in
// lower case: "VANTREL.EXE" gives "Vantrel".
QString applicationTitle(const QString &programPath);

// A modal box with one OK button and the application title as caption.
// Returns when the operator dismisses it; events keep running meanwhile.
void showMessage(QWidget *parent, const QString &text);
