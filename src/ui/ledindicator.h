#pragma once

#include <QRadioButton>

// The LED indicator: the operator's click can set it but never clear it;
// only the program clears it.
class LedIndicator : public QRadioButton
{
    Q_OBJECT

public:
    explicit LedIndicator(QWidget *parent = nullptr);

protected:
    void nextCheckState() override;
};
