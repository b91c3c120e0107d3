// Watching what a plug-in calls on its audio path. While a WatchScope is open on a thread, every
// heap, lock, wait, sleep or file and console call the plug-in makes on that thread is recorded
// with the operation that was running. Natively the executable linking this library defines
// those functions itself (they win the plug-in's symbol lookup) and forwards to the C library;
// under Windows the plug-in's import table is patched to counting wrappers (WatchLibrary).
// The validator's `realtime` check and `qxhost play --check-realtime` use it.
#pragma once

#include "QXInterface.h"
#include "qxcore/Host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxrealtime {

// The module call a forbidden call was made in.
struct AudioOperation {
    int32_t opcode = qxcore::CALL_PROCESS; // a dispatcher request, or the process entry
    int64_t number = 0; // request 7: the event's time stamp; process: the block's number
};

constexpr int FORBIDDEN_CALL_FRAMES = 8;

struct ForbiddenCall {
    const char* function = nullptr; // "malloc", "pthread_mutex_lock", "WriteFile", ...
    AudioOperation operation;
    void* frames[FORBIDDEN_CALL_FRAMES] = {}; // return addresses, the innermost first
    int depth = 0;                            // frames filled: the caller, then its callers
};

// False in a build whose sanitizer runtime owns these functions: nothing is watched there.
bool CanWatchCalls();
// Makes the library of this entry watchable: under Windows patches its import table (once per
// loaded library); natively nothing is needed.
void WatchLibrary(ModuleEntryProc entry);

// Records the calls made on this thread while it is open. Scopes do not nest. The plug-in's calls
// only, unless `host_code_too`: then the executable's own calls count as well, for a host that
// proves its whole audio callback (qxhost play).
class WatchScope {
public:
    explicit WatchScope(AudioOperation operation, bool host_code_too = false);
    ~WatchScope();
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;
};

// The calls recorded since the last take (the first few of them), and how many there were.
std::vector<ForbiddenCall> TakeForbiddenCalls(size_t& total);
// "Honest.so(+0x1a2b) <- Honest.so(+0x1c00) <- ...": the first frames, symbolised; empty when
// the call has none.
std::string Backtrace(const ForbiddenCall& call);

// For the platform's hooks: records `function` when a scope is open on this thread and the call
// came from outside the executable's own code, or from anywhere when the scope watches the host
// code too (`caller`: the hook's return address).
void RecordForbiddenCall(const char* function, void* caller);

} // namespace qxrealtime
