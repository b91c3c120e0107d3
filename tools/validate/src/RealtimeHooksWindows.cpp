// Under Windows the plug-in's calls are not watched yet: the check says so and passes.
#include "RealtimeWatch.h"

namespace qxvalidate {

bool IsHostCode(void*) {
    return false;
}

int TakeBacktrace(void**, int) {
    return 0;
}

std::string Backtrace(const ForbiddenCall&) {
    return {};
}

bool CanWatchCalls() {
    return false;
}

void WatchLibrary(ModuleEntryProc) {}

} // namespace qxvalidate
