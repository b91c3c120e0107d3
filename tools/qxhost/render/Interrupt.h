// SIGINT and SIGTERM during a render: the handler only records the signal, the render loop
// stops at the next block, and the command returns, removing the outputs' temporary files.
#pragma once

namespace qxcli {

// From here on SIGINT and SIGTERM stop the render instead of ending the process at once.
void CatchStopSignals();

// The signal that asked the render to stop, or 0; safe to read on every block.
int StopSignal();

// "SIGINT" or "SIGTERM".
const char* StopSignalName(int signal);

} // namespace qxcli
