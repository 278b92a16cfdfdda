#pragma once

#include <QPlainTextEdit>
#include <QTimer>

// An editable traffic log. Lines are appended at the end whatever the
// operator typed or where the caret stands.
class LogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);

    // Shows the line up to its first 0 byte, one character per byte.
    void appendLine(const QByteArray &line);

signals:
    void doubleClicked();

protected:
    void changeEvent(QEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void repaintHeldLines();

    QTimer repaintTimer;
    bool repaintHeld = false;
};
