#include "ModuleSession.h"

#include "qxhost/Sentinel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace qxvalidate {
namespace {

// Samples past Capacity() in every buffer: a module that writes past the block hits these.
constexpr int32_t GUARD_SAMPLES = 16;
// A module describing more pins than this is not describing real pins.
constexpr int32_t MAX_PINS = 256;
// Output faults kept per session: the first ones tell the story.
constexpr size_t MAX_FAULTS = 16;

// The callback finds its session by the descriptor the module passes. A module may call back
// from inside `main`, before its descriptor is known: that call belongs to the session being
// built on this thread.
std::mutex s_registry_mutex;
std::map<ModuleDescriptor*, ModuleSession*> s_registry;
thread_local ModuleSession* s_constructing = nullptr;

ModuleSession* Find(ModuleDescriptor* descriptor) {
    std::lock_guard<std::mutex> lock(s_registry_mutex);
    const auto found = s_registry.find(descriptor);
    return found != s_registry.end() ? found->second : s_constructing;
}

} // namespace

ModuleSession::ModuleSession(qxhost::PluginLibrary& library, const SessionOptions& options)
    : m_options(options), m_capacity(2 * options.block_size), m_clock(options.start_clock),
      m_buffer_clock(options.start_clock) {
    s_constructing = this;
    m_descriptor = library.Entry()(&ModuleSession::Callback);
    s_constructing = nullptr;
    if (!m_descriptor) {
        throw qxhost::HostError(library.Path() + ": main answered no module");
    }
    {
        std::lock_guard<std::mutex> lock(s_registry_mutex);
        s_registry[m_descriptor] = this;
    }
    ReadPins();
    m_host_pin_count = options.host_pin_count.value_or(static_cast<int32_t>(m_pins.size()));
    Request(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, options.sample_rate);
    Request(DISPATCH_BLOCK_SIZE, 0, options.block_size);
}

ModuleSession::~ModuleSession() {
    Close();
}

int ModuleSession::Revision() const {
    return m_descriptor->magic == MAGIC_REVISION_1   ? 1
           : m_descriptor->magic == MAGIC_REVISION_2 ? 2
                                                     : 0;
}

void ModuleSession::ReadPins() {
    for (int32_t index = 0; index < MAX_PINS; ++index) {
        PinProperties properties = {};
        if (Request(DISPATCH_GET_PIN_PROPERTIES, index, 0, &properties) != 1) {
            break;
        }
        m_pins.push_back(properties);
        if (properties.datatype == DT_FLOAT) {
            float* buffer = Buffer(index);
            if (properties.variable_address) {
                *static_cast<float**>(properties.variable_address) = buffer;
            }
            if (properties.direction == DIR_OUT) {
                m_history[index];
            }
        }
    }
}

float* ModuleSession::Buffer(int32_t pin) {
    std::vector<float>& buffer = m_buffers[pin];
    if (buffer.empty()) {
        buffer.assign(static_cast<size_t>(m_capacity + GUARD_SAMPLES), 0.0f);
    }
    return buffer.data();
}

bool ModuleSession::IsFloat(int32_t pin, PinDirection direction) const {
    return pin >= 0 && pin < static_cast<int32_t>(m_pins.size()) &&
           m_pins[static_cast<size_t>(pin)].datatype == DT_FLOAT &&
           m_pins[static_cast<size_t>(pin)].direction == direction;
}

intptr_t QX_CALL ModuleSession::Callback(ModuleDescriptor* descriptor, int32_t opcode,
                                         int32_t index, int32_t value, void* ptr, float) {
    ModuleSession* session = Find(descriptor);
    return session ? session->Answer(opcode, index, value, ptr) : 0;
}

intptr_t ModuleSession::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    m_requests.push_back({opcode, index, value, reinterpret_cast<intptr_t>(ptr)});
    switch (opcode) {
    case HOST_SAMPLE_CLOCK:
        return static_cast<intptr_t>(m_clock);
    case HOST_PIN_COUNT:
        return m_host_pin_count;
    case HOST_BUFFER_CLOCK:
        return static_cast<intptr_t>(m_buffer_clock);
    case HOST_PIN_BUFFER:
        return index >= 0 && index < m_host_pin_count ? reinterpret_cast<intptr_t>(Buffer(index))
                                                      : 0;
    case HOST_REQUEST_SLEEP:
        m_asleep = m_options.honour_sleep;
        return 0;
    default:
        return 0;
    }
}

int32_t ModuleSession::Request(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (!m_descriptor) {
        throw std::logic_error("the module is closed");
    }
    ModuleDescriptor* descriptor = m_descriptor;
    const int32_t answer = descriptor->dispatcher(descriptor, opcode, index, value, ptr, opt);
    if (opcode == DISPATCH_CLOSE) {
        std::lock_guard<std::mutex> lock(s_registry_mutex);
        s_registry.erase(descriptor);
        m_descriptor = nullptr;
    }
    return answer;
}

void ModuleSession::Open() {
    Request(DISPATCH_OPEN);
}

void ModuleSession::Close() {
    if (m_descriptor) {
        Request(DISPATCH_CLOSE);
    }
}

void ModuleSession::Queue(const Change& change) {
    const auto later =
        std::upper_bound(m_pending.begin(), m_pending.end(), change.clock,
                         [](uint32_t clock, const Change& queued) { return clock < queued.clock; });
    m_pending.insert(later, change);
}

void ModuleSession::ScheduleInput(int32_t pin, uint32_t clock, Source source) {
    if (!IsFloat(pin, DIR_IN)) {
        throw std::invalid_argument("pin " + std::to_string(pin) + " is not a float input");
    }
    auto& schedule = m_inputs[pin];
    const auto later = std::upper_bound(
        schedule.begin(), schedule.end(), clock,
        [](uint32_t at, const std::pair<uint32_t, Source>& entry) { return at < entry.first; });
    schedule.insert(later, {clock, std::move(source)});
}

void ModuleSession::SetValue(int32_t pin, float value, uint32_t clock) {
    ScheduleInput(pin, clock, Source{value, {}});
    Queue({clock, pin, PIN_STATIC, 0});
}

void ModuleSession::SetStream(int32_t pin, Signal signal, uint32_t clock) {
    ScheduleInput(pin, clock, Source{0.0f, std::move(signal)});
    Queue({clock, pin, PIN_STREAMING, 0});
}

void ModuleSession::SetChoice(int32_t pin, int32_t entry, uint32_t clock) {
    Queue({clock, pin, PIN_ONE_SHOT, entry});
}

void ModuleSession::FillInputs(uint32_t start, int32_t frames, int32_t offset) {
    for (auto& [pin, schedule] : m_inputs) {
        float* buffer = Buffer(pin);
        for (int32_t i = 0; i < frames; ++i) {
            const uint32_t clock = start + static_cast<uint32_t>(i);
            const auto after =
                std::upper_bound(schedule.begin(), schedule.end(), clock,
                                 [](uint32_t at, const std::pair<uint32_t, Source>& entry) {
                                     return at < entry.first;
                                 });
            float sample = 0.0f; // an input holds 0.0 until its first change
            if (after != schedule.begin()) {
                const Source& source = std::prev(after)->second;
                sample = source.signal ? source.signal(clock) : source.value;
            }
            buffer[offset + i] = sample;
        }
    }
}

void ModuleSession::CheckOutputs(uint32_t start, int32_t frames, int32_t offset) {
    for (auto& [pin, history] : m_history) {
        const float* buffer = Buffer(pin);
        const int32_t length = m_capacity + GUARD_SAMPLES;
        for (int32_t i = 0; i < length; ++i) {
            const bool inside = i >= offset && i < offset + frames;
            const float sample = buffer[i];
            OutputFault::Kind kind;
            if (inside && qxhost::IsSentinel(sample)) {
                kind = OutputFault::UNWRITTEN;
            } else if (inside && !std::isfinite(sample)) {
                kind = OutputFault::NOT_FINITE;
            } else if (!inside && !qxhost::IsSentinel(sample)) {
                kind = OutputFault::OUTSIDE_BLOCK;
            } else {
                continue;
            }
            if (m_faults.size() < MAX_FAULTS) {
                m_faults.push_back({kind, pin, i, start, offset, frames, sample});
            }
        }
        history.insert(history.end(), buffer + offset, buffer + offset + frames);
    }
}

void ModuleSession::HoldOutputs(int32_t frames) {
    for (auto& [pin, history] : m_history) {
        const float held = history.empty() ? 0.0f : history.back();
        history.insert(history.end(), static_cast<size_t>(frames), held);
    }
}

void ModuleSession::RunBlock(int32_t frames, int32_t offset) {
    if (!m_descriptor || frames <= 0 || offset < 0 || frames + offset > m_capacity) {
        throw std::invalid_argument("a block of " + std::to_string(frames) + " at offset " +
                                    std::to_string(offset) + " does not fit the buffers");
    }
    const uint32_t start = m_clock;
    const uint32_t end = start + static_cast<uint32_t>(frames);
    const auto due_end =
        std::lower_bound(m_pending.begin(), m_pending.end(), end,
                         [](const Change& change, uint32_t clock) { return change.clock < clock; });
    const std::vector<Change> due(m_pending.begin(), due_end);
    m_pending.erase(m_pending.begin(), due_end);

    if (m_asleep && !due.empty()) {
        m_asleep = false;
        Request(DISPATCH_RESUME); // the module takes the clock of this block's start
    }
    if (m_asleep) {
        HoldOutputs(frames);
        ++m_blocks_skipped;
        m_clock = end;
        return;
    }
    for (const Change& change : due) {
        QxEvent event = {change.clock,
                         EVENT_PIN_STATUS,
                         change.status,
                         change.value,
                         reinterpret_cast<void*>(static_cast<intptr_t>(change.pin)),
                         nullptr};
        Request(DISPATCH_ADD_EVENT, 0, 0, &event);
    }
    FillInputs(start, frames, offset);
    for (auto& [pin, history] : m_history) {
        std::fill_n(Buffer(pin), m_capacity + GUARD_SAMPLES, qxhost::SentinelSample());
    }
    m_buffer_clock = start - static_cast<uint32_t>(offset);
    m_descriptor->process(m_descriptor, offset, frames);
    if (m_asleep) {
        m_sleep_starts.push_back(end);
    }
    m_buffer_clock = end;
    CheckOutputs(start, frames, offset);
    m_clock = end;
}

} // namespace qxvalidate
