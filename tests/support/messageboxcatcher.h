#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QMessageBox;

// Watches for modal message boxes, records their caption and texts, and
// presses OK, unless told to hold them open.
class MessageBoxCatcher : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        QString informativeText;
        QString detailedText;
    };

    explicit MessageBoxCatcher(QObject *parent = nullptr);

    // While held, boxes are recorded but stay open.
    void setHolding(bool hold) { holding = hold; }
    // Closes every open box, innermost first.
    void dismissAll();

    QList<Box> boxes() const { return seen; }
    QStringList texts() const;
    int openCount() const;
    void clear() { seen.clear(); }

private:
    void poll();

    QTimer timer;
    QList<QMessageBox *> recorded;
    QList<Box> seen;
    bool holding = false;
};
