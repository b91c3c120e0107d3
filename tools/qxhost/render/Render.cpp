/*
 * Drives a session's render. It opens the modules and queues every scheduled input change up front
 * with its clock, then runs blocks of at most session.Block() frames. After each block it hands
 * every sink pointers to its probes' buffers. A stop signal is checked before each block; when one
 * arrived, the sinks are not finished, but the elapsed wall-clock seconds are still returned.
 */
#include "Render.h"

#include "Interrupt.h"

#include <algorithm>
#include <chrono>

namespace qxcli {
namespace {

// Each change is dispatched by kind to the matching setter on its module, carrying the change's
// clock along.
void Queue(Session& session, const ScheduledInput& change) {
    qxcore::Instance& module = session.Module(change.module);
    switch (change.kind) {
    case ScheduledInput::CHANGE_VALUE:
        module.SetValue(change.pin, change.value, change.clock);
        break;
    case ScheduledInput::CHANGE_ENTRY:
        module.SetChoice(change.pin, change.entry, change.clock);
        break;
    case ScheduledInput::CHANGE_STREAM:
        module.SetStream(change.pin, change.signal, change.clock);
        break;
    }
}

} // namespace

double Render(Session& session, const std::vector<BlockSink*>& sinks) {
    session.Modules().Open();
    for (const ScheduledInput& change : session.Changes()) {
        Queue(session, change);
    }
    // One pointer list per sink, reused and cleared each block.
    std::vector<std::vector<const float*>> samples(sinks.size());
    const auto started = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < session.Frames() && !StopSignal();) {
        // The last block may be shorter: 1000 frames in blocks of 256 run as 256, 256, 256 and
        // 232.
        const int32_t frames = static_cast<int32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(session.Block()), session.Frames() - done));
        session.Modules().RunBlock(frames);
        for (size_t sink = 0; sink < sinks.size(); ++sink) {
            samples[sink].clear();
            for (const Probe& probe : sinks[sink]->Probes()) {
                // Buffers are fetched anew each block, after RunBlock has filled them.
                samples[sink].push_back(session.Module(probe.module).Buffer(probe.pin));
            }
            sinks[sink]->Take(done, frames, samples[sink]);
        }
        done += static_cast<uint64_t>(frames);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (StopSignal()) {
        return elapsed.count(); // the caller abandons the outputs
    }
    // Finish runs only after every frame was rendered.
    for (BlockSink* sink : sinks) {
        sink->Finish();
    }
    return elapsed.count();
}

} // namespace qxcli
