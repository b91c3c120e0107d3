// Lifetime: many instances created, driven and closed, and the library loaded and unloaded
// again and again, without the heap growing.
#include "Checks.h"
#include "MemoryUsage.h"
#include "ModuleSession.h"
#include "PinModel.h"

#include <functional>

namespace qxvalidate {
namespace {

constexpr int INSTANCES = 1000;
constexpr int RELOADS = 100;
// Rounds before measuring, so that one-time allocations (the C runtime's, a library's first
// load) are not counted.
constexpr int WARM_UP = 10;
// Allowed growth per instance or per load. Any allocation costs at least 16 bytes of heap, so
// a module that keeps even one allocation per instance grows the heap by 16 bytes or more per
// round; 8 bytes on average leaves room for the allocator's own bookkeeping.
constexpr int64_t TOLERANCE_PER_ROUND = 8;
constexpr int32_t BLOCK_SIZE = 32;

// One instance's life: opened, every input given a value, two blocks, an event left queued.
void DriveOneInstance(qxcore::PluginLibrary& library, Random& random) {
    SessionOptions options;
    options.block_size = BLOCK_SIZE;
    ModuleSession session(library, options);
    const std::vector<PinModel> pins = ModelPins(session.Pins());
    session.Open();
    SetAllInputs(session, pins, random, session.Clock(), random.OneIn(2));
    session.RunBlock(BLOCK_SIZE);
    ChangeOneInput(session, pins, random, session.Clock() + BLOCK_SIZE / 2);
    session.RunBlock(BLOCK_SIZE);
    const QxEvent pending = {session.Clock() + 100000, EVENT_DATA, 0, 0, nullptr, nullptr};
    session.Request(DISPATCH_ADD_EVENT, 0, 0, const_cast<QxEvent*>(&pending));
}

// `leaked` says what a growth means for the module's author.
void Measure(int rounds, const char* what, const char* leaked, const std::function<void()>& round,
             Findings& findings, std::string& covered) {
    for (int i = 0; i < WARM_UP; ++i) {
        round();
    }
    const std::optional<int64_t> before = HeapBytesInUse();
    for (int i = 0; i < rounds; ++i) {
        round();
    }
    const std::optional<int64_t> after = HeapBytesInUse();
    if (!before || !after) {
        findings.Add("this platform gives no way to measure the heap");
        return;
    }
    const int64_t growth = *after - *before;
    const std::string figures = "the heap grew by " + std::to_string(growth) + " bytes over " +
                                std::to_string(rounds) + " " + what;
    if (growth > TOLERANCE_PER_ROUND * rounds) {
        findings.Add(figures + " (" + std::to_string(growth / rounds) + " per round; allowed " +
                     std::to_string(TOLERANCE_PER_ROUND) + "): " + leaked);
    }
    covered = figures;
}

} // namespace

std::string CheckInstances(CheckContext& context, Findings& findings) {
    Random random(context.seed, "instances");
    std::string covered;
    Measure(
        INSTANCES, "instances",
        "memory allocated for an instance is not freed by the time the close request returns",
        [&] { DriveOneInstance(*context.library, random); }, findings, covered);
    return covered;
}

std::string CheckReload(CheckContext& context, Findings& findings) {
    // The library must really go: the context's handle would keep it loaded.
    context.library.reset();
    std::string covered;
    Measure(
        RELOADS, "loads",
        "memory the library allocates when it is loaded is not freed when it is unloaded: its "
        "static objects, or a runtime linked into it (the C++ exception runtime, which the "
        "standard library's throwing paths pull in, costs about 19 KB per load of a 32-bit "
        "Windows DLL not built with qx_add_plugin)",
        [&] { qxcore::PluginLibrary library(context.path); }, findings, covered);
    context.library = std::make_unique<qxcore::PluginLibrary>(context.path);
    return covered;
}

} // namespace qxvalidate
