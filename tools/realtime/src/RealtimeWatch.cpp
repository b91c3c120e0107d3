// The record of forbidden calls, shared by the platforms' hooks. Recording happens inside the
// hooked functions, so it allocates nothing: a fixed table and thread-local flags.
#include "qxrealtime/RealtimeWatch.h"

#include <algorithm>
#include <atomic>

namespace qxrealtime {

bool IsHostCode(void* caller); // the platform's hooks: the address lies in the executable's code
int TakeBacktrace(void** frames, int size); // the frames from here outwards; 0 where there are none

namespace {

constexpr size_t KEPT_CALLS = 16;

ForbiddenCall s_calls[KEPT_CALLS];
std::atomic<size_t> s_count{0};
thread_local bool t_watching = false;
thread_local bool t_host_code_too = false;
thread_local bool t_recording = false; // a hook called while recording is not the plug-in's
thread_local AudioOperation t_operation;

} // namespace

WatchScope::WatchScope(AudioOperation operation, bool host_code_too) {
    t_operation = operation;
    t_host_code_too = host_code_too;
    t_watching = true;
}

WatchScope::~WatchScope() {
    t_watching = false;
}

void RecordForbiddenCall(const char* function, void* caller) {
    if (!t_watching || t_recording || (!t_host_code_too && IsHostCode(caller))) {
        return;
    }
    t_recording = true;
    const size_t index = s_count.fetch_add(1);
    if (index < KEPT_CALLS) {
        ForbiddenCall& call = s_calls[index];
        call.function = function;
        call.operation = t_operation;
        // The backtrace starts inside the recording and the hook: keep it from the caller on.
        void* frames[FORBIDDEN_CALL_FRAMES + 8];
        const int depth = TakeBacktrace(frames, FORBIDDEN_CALL_FRAMES + 8);
        const int first = static_cast<int>(std::find(frames, frames + depth, caller) - frames);
        call.frames[0] = caller;
        call.depth = 1;
        for (int i = first + 1; i < depth && call.depth < FORBIDDEN_CALL_FRAMES; ++i) {
            call.frames[call.depth++] = frames[i];
        }
    }
    t_recording = false;
}

std::vector<ForbiddenCall> TakeForbiddenCalls(size_t& total) {
    total = s_count.exchange(0);
    return std::vector<ForbiddenCall>(s_calls, s_calls + std::min(total, KEPT_CALLS));
}

} // namespace qxrealtime
