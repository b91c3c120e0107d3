#include "Interrupt.h"

#include <csignal>
#include <initializer_list>

namespace qxcli {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void RecordStopSignal(int signal) {
    stop_signal = signal;
}

} // namespace

void CatchStopSignals() {
    // A signal ignored from the start (nohup, a shell's background job) stays ignored.
    for (const int signal : {SIGINT, SIGTERM}) {
        if (std::signal(signal, RecordStopSignal) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
}

int StopSignal() {
    return stop_signal;
}

const char* StopSignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

} // namespace qxcli
