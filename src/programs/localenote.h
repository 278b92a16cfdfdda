#pragma once

// Call before QCoreApplication is constructed. In a locale that is not UTF-8
// (the plain "C" that cron and systemd give a program) Qt switches the
// character type to UTF-8 itself and says so in four lines on standard error.
// A command-line program's standard error carries its own diagnostics only,
// and cron mails whatever appears there, so that note is held back. Every other
// message passes, a failed switch included.
void holdBackLocaleSwitchNote();
