#include "ledindicator.h"

LedIndicator::LedIndicator(QWidget *parent)
    : QRadioButton(parent)
{
    // Exclusive radio buttons refuse setChecked(false); this one must obey it.
    setAutoExclusive(false);
    // The board's own words for the two states; the checked state alone is
    // read as "selected", which says nothing about a light.
    connect(this, &QAbstractButton::toggled, this, &LedIndicator::describeState);
    describeState(isChecked());
}

void LedIndicator::nextCheckState()
{
    setChecked(true);
}

void LedIndicator::describeState(bool on)
{
    setAccessibleDescription(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}
