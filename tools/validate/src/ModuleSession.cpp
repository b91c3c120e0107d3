#include "ModuleSession.h"

#include "qxhost/Sentinel.h"

#include <cmath>

namespace qxvalidate {
namespace {

qxhost::InstanceOptions InstanceOptionsOf(const SessionOptions& options) {
    qxhost::InstanceOptions instance;
    instance.sample_rate = options.sample_rate;
    instance.block_size = options.block_size;
    instance.host_pin_count = options.host_pin_count;
    instance.checking = qxhost::Checking::FULL;
    instance.buffer_capacity = 2 * options.block_size;
    instance.honour_sleep = options.honour_sleep;
    instance.start_clock = options.start_clock;
    return instance;
}

} // namespace

ModuleSession::ModuleSession(qxhost::PluginLibrary& library, const SessionOptions& options)
    : m_instance(library, InstanceOptionsOf(options)) {
    for (const qxhost::PinInfo& pin : m_instance.Info().pins) {
        m_pins.push_back(pin.record);
        if (pin.datatype == DT_FLOAT && pin.direction == DIR_OUT) {
            m_history[pin.index];
        }
    }
}

int32_t ModuleSession::Request(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return m_instance.Dispatch(opcode, index, value, ptr, opt);
}

void ModuleSession::SetValue(int32_t pin, float value, uint32_t clock) {
    m_instance.SetValue(pin, value, clock);
}

void ModuleSession::SetStream(int32_t pin, qxhost::Signal signal, uint32_t clock) {
    m_instance.SetStream(pin, std::move(signal), clock);
}

void ModuleSession::SetChoice(int32_t pin, int32_t entry, uint32_t clock) {
    m_instance.SetChoice(pin, entry, clock);
}

void ModuleSession::RunBlock(int32_t frames, int32_t offset) {
    if (frames <= 0) {
        throw std::invalid_argument("a block of " + std::to_string(frames) + " samples");
    }
    const uint32_t start = m_instance.Clock();
    const int64_t sleeps = m_instance.SleepRequests();
    const int64_t skipped = m_instance.BlocksSkipped();
    m_instance.RunBlock(frames, offset);
    if (m_instance.SleepRequests() > sleeps) {
        m_sleep_starts.push_back(m_instance.Clock());
    }

    const std::vector<qxhost::BufferFault>& buffer_faults = m_instance.Faults();
    for (; m_buffer_faults_seen < buffer_faults.size(); ++m_buffer_faults_seen) {
        const qxhost::BufferFault& fault = buffer_faults[m_buffer_faults_seen];
        m_faults.push_back({fault.kind == qxhost::BufferFault::UNWRITTEN
                                ? OutputFault::UNWRITTEN
                                : OutputFault::OUTSIDE_BLOCK,
                            fault.pin, fault.index, start, offset, frames, 0.0f});
    }
    const bool processed = m_instance.BlocksSkipped() == skipped;
    for (auto& [pin, history] : m_history) {
        const float* buffer = m_instance.Buffer(pin);
        // A skipped block's buffer holds the held sample all through; a processed one holds
        // the block at its offset.
        const float* block = buffer + (processed ? offset : 0);
        for (int32_t i = 0; i < frames && processed; ++i) {
            if (!std::isfinite(block[i]) && !qxhost::IsSentinel(block[i]) &&
                m_not_finite < qxhost::KEPT_FAULTS) {
                m_faults.push_back(
                    {OutputFault::NOT_FINITE, pin, offset + i, start, offset, frames, block[i]});
                ++m_not_finite;
            }
        }
        history.insert(history.end(), block, block + frames);
    }
}

} // namespace qxvalidate
