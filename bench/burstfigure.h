#pragma once

// B9: back-to-back bursts to the window during a send wait, beside a bare
// reader and the bare responder.
namespace BurstFigure {

void run();

} // namespace BurstFigure
