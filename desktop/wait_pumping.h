#pragma once
// WaitPumping: waits a number of milliseconds on the main thread while the
// application goes on handling its events, so a rule thread that waits for the
// main thread (a pop-up, a queued call) is never dead-locked by the wait.

namespace travesko::desktop {

// Sleeps in 10 ms steps and handles pending events between them until
// `milliseconds` have passed (measured on a monotonic clock, so a change of the
// wall clock neither shortens nor prolongs the wait). 0 or less handles the
// pending events once.
void waitPumping(int milliseconds);

} // namespace travesko::desktop
