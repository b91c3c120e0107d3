// SIGINT and SIGTERM during a render: the handler only records the signal, the render loop
// stops at the next block, and the outputs' temporary files are removed as the stack unwinds.
#pragma once

#include <stdexcept>

namespace qxcli {

// From here on SIGINT and SIGTERM stop the render instead of ending the process at once.
void CatchStopSignals();

// The signal that asked the render to stop, or 0; safe to read on every block.
int StopSignal();

// The render stopped for a signal: qxhost exits with 128 plus its number, as a shell reports a
// program that a signal ended.
class Stopped : public std::runtime_error {
public:
    explicit Stopped(int signal);
    int ExitCode() const { return 128 + m_signal; }

private:
    int m_signal;
};

} // namespace qxcli
