/*
 * Records SIGINT or SIGTERM in a flag the render can poll through StopSignal rather than ending
 * the process; Stopped names the recorded signal in its error message.
 */
#include "Interrupt.h"

#include <csignal>
#include <string>

namespace qxcli {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void RecordStopSignal(int signal) {
    stop_signal = signal;
}

} // namespace

void CatchStopSignals() {
    std::signal(SIGINT, RecordStopSignal);
    std::signal(SIGTERM, RecordStopSignal);
}

int StopSignal() {
    return stop_signal;
}

Stopped::Stopped(int signal)
    : std::runtime_error(std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                         "; the outputs were not written"),
      m_signal(signal) {}

} // namespace qxcli
