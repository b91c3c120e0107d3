/*
 * Wraps one qxcore::Instance for the validator. The constructor derives the instance's options and
 * records every pin description, and each Set call passes an input change on, keeping a copy when
 * inputs are watched. RunBlock snapshots the instance's sleep and skip counters and runs one
 * process call. It then turns new core buffer faults into OutputFaults, compares watched inputs
 * with the recorded feeds, scans float outputs for non-finite samples and appends each output
 * block to its history. Input changes must be given before the RunBlock whose samples they affect.
 */
#include "ModuleSession.h"

#include "qxcore/Sentinel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxvalidate {
namespace {

qxcore::InstanceOptions InstanceOptionsOf(const SessionOptions& options) {
    qxcore::InstanceOptions instance;
    instance.sample_rate = options.sample_rate;
    instance.block_size = options.block_size;
    instance.host_pin_count = options.host_pin_count;
    instance.checking = qxcore::Checking::FULL;
    // Overrides the block size set above so that buffers are sized for the longest block the host
    // will run: block_size 256 with longest_block 1024 gives 1024 here and a default capacity of
    // 2048.
    instance.block_size = std::max(options.block_size, options.longest_block);
    instance.buffer_capacity =
        options.buffer_capacity > 0 ? options.buffer_capacity : 2 * instance.block_size;
    instance.honour_sleep = options.honour_sleep;
    instance.start_clock = options.start_clock;
    instance.kept_requests = options.kept_requests;
    return instance;
}

} // namespace

ModuleSession::ModuleSession(qxcore::PluginLibrary& library, const SessionOptions& options)
    : m_instance(library, InstanceOptionsOf(options)), m_watch_inputs(options.watch_inputs) {
    // The instance was created with the longer size, so this request tells the module the
    // announced block size instead.
    if (options.longest_block > options.block_size) {
        // The host runs longer blocks than it announced.
        Request(DISPATCH_BLOCK_SIZE, 0, options.block_size);
    }
    for (const qxcore::PinInfo& pin : m_instance.Info().pins) {
        m_pins.push_back(pin.record);
        if (pin.datatype == DT_FLOAT && pin.direction == DIR_OUT) {
            // Default-constructs an empty history for each float output, so History lists every
            // such pin even before the first block.
            m_history[pin.index];
        }
    }
}

int32_t ModuleSession::Request(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return m_instance.Dispatch(opcode, index, value, ptr, opt);
}

void ModuleSession::SetValue(int32_t pin, float value, uint32_t clock) {
    m_instance.SetValue(pin, value, clock);
    if (m_watch_inputs) {
        m_feeds[pin].push_back({clock, value, {}});
    }
}

void ModuleSession::SetStream(int32_t pin, qxcore::Signal signal, uint32_t clock) {
    if (m_watch_inputs) {
        // The feed takes a copy of the signal before it is moved into the instance; swapping the
        // two steps would record an empty signal.
        m_feeds[pin].push_back({clock, 0.0f, signal});
    }
    m_instance.SetStream(pin, std::move(signal), clock);
}

void ModuleSession::CheckInputs(uint32_t start, int32_t frames, int32_t offset) {
    for (const auto& [pin, feeds] : m_feeds) {
        const float* buffer = m_instance.Buffer(pin) + offset;
        for (int32_t i = 0; i < frames; ++i) {
            const uint32_t clock = start + static_cast<uint32_t>(i);
            // The feed in effect: the last one given that starts at or before the sample.
            const Feed* feed = nullptr;
            for (const Feed& candidate : feeds) {
                // Ties on `from` go to the later entry, since feeds keep the order given: feeds
                // from 0 and 100 at clock 150 pick the one from 100, and two from 100 pick the
                // second.
                if (candidate.from <= clock && (!feed || candidate.from >= feed->from)) {
                    feed = &candidate;
                }
            }
            float written = feed ? feed->value : 0.0f;
            if (feed && feed->signal) {
                feed->signal(clock, &written, 1);
            }
            // Compared bit for bit, so a NaN matches a NaN with the same bits, while +0 and -0
            // differ.
            if (std::memcmp(&written, &buffer[i], sizeof written) != 0) {
                m_input_faults.push_back({pin, clock, written, buffer[i]});
                // Stops this pin's scan at its first mismatch and moves on to the next pin.
                break;
            }
        }
    }
}

void ModuleSession::SetChoice(int32_t pin, int32_t entry, uint32_t clock) {
    m_instance.SetChoice(pin, entry, clock);
}

void ModuleSession::RunBlock(int32_t frames, int32_t offset) {
    if (frames <= 0) {
        throw std::invalid_argument("a block of " + std::to_string(frames) + " samples");
    }
    const uint32_t start = m_instance.Clock();
    // Read before the call so that a change in either counter tells whether the module asked to
    // sleep or the block was skipped.
    const int64_t sleeps = m_instance.SleepRequests();
    const int64_t skipped = m_instance.BlocksSkipped();
    m_instance.RunBlock(frames, offset);
    if (m_instance.SleepRequests() > sleeps) {
        m_sleep_starts.push_back(m_instance.Clock());
    }

    const std::vector<qxcore::BufferFault>& buffer_faults = m_instance.Faults();
    // m_buffer_faults_seen persists across blocks, so each core fault is converted exactly once.
    for (; m_buffer_faults_seen < buffer_faults.size(); ++m_buffer_faults_seen) {
        const qxcore::BufferFault& fault = buffer_faults[m_buffer_faults_seen];
        m_faults.push_back({fault.kind == qxcore::BufferFault::UNWRITTEN
                                ? OutputFault::UNWRITTEN
                                : OutputFault::OUTSIDE_BLOCK,
                            fault.pin, fault.index, start, offset, frames, 0.0f});
    }
    const bool processed = m_instance.BlocksSkipped() == skipped;
    if (m_watch_inputs && processed) {
        CheckInputs(start, frames, offset);
    }
    for (auto& [pin, history] : m_history) {
        const float* buffer = m_instance.Buffer(pin);
        // A skipped block's buffer holds the held sample all through; a processed one holds
        // the block at its offset.
        const float* block = buffer + (processed ? offset : 0);
        for (int32_t i = 0; i < frames && processed; ++i) {
            if (!std::isfinite(block[i]) && !qxcore::IsSentinel(block[i]) &&
                m_not_finite < qxcore::KEPT_FAULTS) {
                m_faults.push_back(
                    {OutputFault::NOT_FINITE, pin, offset + i, start, offset, frames, block[i]});
                ++m_not_finite;
            }
        }
        // Appends all `frames` samples for every block, so a skipped block adds its held sample
        // repeated.
        history.insert(history.end(), block, block + frames);
    }
}

} // namespace qxvalidate
