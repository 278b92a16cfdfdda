#include "ledindicator.h"

LedIndicator::LedIndicator(QWidget *parent)
    : QRadioButton(parent)
{
    // Exclusive radio buttons refuse setChecked(false); this one must obey it.
    setAutoExclusive(false);
}

void LedIndicator::nextCheckState()
{
    setChecked(true);
}
