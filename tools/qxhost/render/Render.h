// The render loop: opens the session's modules, queues their input changes and runs the blocks,
// handing every block's samples to the sinks that record them.
#pragma once

#include "scene/Session.h"

#include <vector>

namespace qxcli {

// Takes the samples of its probes, block by block, and completes its work at the end.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual const std::vector<Probe>& Probes() const = 0;
    // Samples [start, start + frames) of the render; samples[i] belongs to Probes()[i].
    virtual void Take(uint64_t start, int32_t frames, const std::vector<const float*>& samples) = 0;
    virtual void Finish() = 0;
};

// Renders the whole session; answers the wall-clock seconds the blocks took. A stop signal ends
// the render at the next block, and the sinks are not finished.
double Render(Session& session, const std::vector<BlockSink*>& sinks);

} // namespace qxcli
