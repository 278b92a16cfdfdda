#pragma once

// The programs' exit codes; scripts depend on them, so they never change.
// vantrel-board uses the first three, with the same meaning.
namespace ExitCode {
constexpr int Ok = 0;         // every command answered; listen or the simulator stopped by a signal
constexpr int Failed = 1;     // a send failed or the port was closed; listen or the simulator could not bind
constexpr int Usage = 2;      // wrong arguments, or a line on standard input that is no command
constexpr int NoReply = 3;    // no reply from the destination port within the time-out
constexpr int NotAFrame = 4;  // a reply came back that is no command frame
// send stopped by a signal before its commands were done, as a shell
// reports a program the signal ended (128 + its number)
constexpr int Interrupted = 130; // SIGINT: Ctrl+C (on Windows also Ctrl+Break)
constexpr int Terminated = 143;  // SIGTERM (on Windows: the console closed)
} // namespace ExitCode
