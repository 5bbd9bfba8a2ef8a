// SIGINT and SIGTERM end long-running commands in order: the handler only
// sets a flag that their loops test. All functions may be called from any
// thread.
#pragma once

namespace kivctl {

void InstallStopHandler();
bool StopRequested();
// Sleeps about `milliseconds`, returning early once a stop was requested.
void SleepUnlessStopped(int milliseconds);

}  // namespace kivctl
