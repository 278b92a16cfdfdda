#pragma once

#include <QRadioButton>
#include <QTimer>

// The LED indicator: the operator's click can set it but never clear it;
// only the program clears it. Screen readers hear its state as "ON" or "OFF".
class LedIndicator : public QRadioButton
{
    Q_OBJECT

public:
    explicit LedIndicator(QWidget *parent = nullptr);

protected:
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void describeState(bool on);
    void showFrame();

    QTimer frameTimer;
};
