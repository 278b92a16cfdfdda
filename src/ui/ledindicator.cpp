#include "ledindicator.h"

namespace {

// About one screen frame, as for the logs: a board toggling the LED
// thousands of times a second repaints it (and the box behind it) at most
// this often. The state itself changes at once.
constexpr int FrameMs = 16;

} // namespace

LedIndicator::LedIndicator(QWidget *parent)
    : QRadioButton(parent)
{
    // Exclusive radio buttons refuse setChecked(false); this one must obey it.
    setAutoExclusive(false);
    // The board's own words for the two states; the checked state alone is
    // read as "selected", which says nothing about a light.
    connect(this, &QAbstractButton::toggled, this, &LedIndicator::describeState);
    describeState(isChecked());
    frameTimer.setSingleShot(true);
    frameTimer.setInterval(FrameMs);
    connect(&frameTimer, &QTimer::timeout, this, &LedIndicator::showFrame);
}

// Called on every setChecked(), just before the button asks to be repainted:
// holding updates back until the frame ends turns that into one repaint.
void LedIndicator::checkStateSet()
{
    QRadioButton::checkStateSet();
    if (!isVisible() || frameTimer.isActive())
        return;
    setUpdatesEnabled(false);
    frameTimer.start();
}

void LedIndicator::showFrame()
{
    // Turning updates back on repaints the LED with its current state.
    setUpdatesEnabled(true);
}

void LedIndicator::nextCheckState()
{
    setChecked(true);
}

void LedIndicator::describeState(bool on)
{
    setAccessibleDescription(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
}
