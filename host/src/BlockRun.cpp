// One host block: the input changes that fall in it, sleep and resume, the process call and,
// with checking on, the check of the output buffers. Once the module is open nothing here
// allocates: the pin lists have room for every pin from Open, the pending changes are consumed
// in place, and with bounded records their room is made at construction.
#include "InstanceImpl.h"
#include "SentinelLoops.h"
#include "qxcore/Sentinel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qxcore {
namespace {

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// The lists get room for every pin the first time, at Open: a patch change after it lists them
// again in a block without allocating. Made at Open rather than at construction, a patch's
// lists lie together, after all its instances, instead of one in each instance's memory.
void Instance::Implementation::ListPins() {
    fed_inputs.reserve(slots.size());
    outputs.reserve(slots.size());
    fed_inputs.clear();
    outputs.clear();
    for (size_t pin = 0; pin < slots.size(); ++pin) {
        const PinSlot& slot = slots[pin];
        if (!slot.buffer) {
            continue;
        }
        if (slot.IsFloat(DIR_OUT)) {
            outputs.push_back({static_cast<int32_t>(pin), slot.buffer.get()});
        } else if (slot.IsFloat(DIR_IN) && !slot.source) {
            fed_inputs.push_back(static_cast<int32_t>(pin));
        }
    }
    pins_listed = true;
    inputs_quiet = false;
}

// Writes elements [from, to) of a host-fed input. A constant already spread over the whole
// buffer is left alone; the last fill of a block spreads a new constant to the buffer's end, so
// that from the next block on (when it starts at element 0) nothing is written at all.
void Instance::Implementation::Fill(PinSlot& slot, int32_t from, int32_t to, bool last) {
    float* buffer = slot.buffer.get();
    if (slot.input.signal) {
        if (from < to) {
            slot.input.signal(block_start + static_cast<uint32_t>(from - block_offset),
                              buffer + from, to - from);
        }
        return;
    }
    if (slot.steady) {
        return;
    }
    const int32_t end = last ? capacity : to;
    std::fill(buffer + from, buffer + end, slot.input.value);
    slot.steady = last && from == 0;
}

void Instance::Implementation::FillInputs(size_t due, int32_t offset, int32_t frames) {
    // Each host-fed input is filled up to the sample of its next change, then from the new
    // source on.
    for (const int32_t pin : fed_inputs) {
        slots[static_cast<size_t>(pin)].fill_from = offset;
    }
    for (size_t i = 0; i < due; ++i) {
        PendingChange& change = pending[i];
        if (!change.has_source) {
            continue;
        }
        PinSlot& slot = slots[static_cast<size_t>(change.pin)];
        const int32_t at = offset + static_cast<int32_t>(change.clock - block_start);
        Fill(slot, slot.fill_from, at, false);
        slot.input = std::move(change.source);
        slot.steady = false;
        slot.fill_from = at;
    }
    inputs_quiet = true;
    for (const int32_t pin : fed_inputs) {
        PinSlot& slot = slots[static_cast<size_t>(pin)];
        Fill(slot, slot.fill_from, offset + frames, true);
        inputs_quiet = inputs_quiet && slot.steady && !slot.input.signal;
    }
}

// A forwarded status that repeats what the input already has (the same status, and for a
// static one the same sample at its clock) would only make the module redo its work.
bool Instance::Implementation::ChangesWhatTheInputSees(PinSlot& slot, const PendingChange& change) {
    if (change.status == PIN_ONE_SHOT || !slot.source) {
        return true;
    }
    float value = 0.0f;
    bool value_known = false;
    if (change.status == PIN_STATIC) {
        // The source ran this block before us: its buffer holds the sample at the change.
        const Implementation& source = *slot.source->instance;
        const uint32_t position = change.clock - source.block_start;
        if (position < static_cast<uint32_t>(source.block_frames)) {
            value = BufferOf(slot)[static_cast<size_t>(source.block_offset) + position];
            value_known = true;
        }
    }
    const bool same =
        slot.seen_status == change.status &&
        (change.status == PIN_STREAMING || (value_known && SameBits(value, slot.seen_value)));
    slot.seen_status = change.status;
    slot.seen_value = value_known ? value : slot.seen_value;
    if (change.status == PIN_STATIC && !value_known) {
        slot.seen_status = -1; // unknown value: the next static status goes through
    }
    return !same;
}

void Instance::Implementation::DeliverEvents(size_t due) {
    for (size_t i = 0; i < due; ++i) {
        const PendingChange& change = pending[i];
        if (change.forwarded &&
            !ChangesWhatTheInputSees(slots[static_cast<size_t>(change.pin)], change)) {
            continue;
        }
        QxEvent event = {change.clock,
                         EVENT_PIN_STATUS,
                         change.status,
                         change.value,
                         reinterpret_cast<void*>(static_cast<intptr_t>(change.pin)),
                         nullptr};
        Dispatch(DISPATCH_ADD_EVENT, 0, 0, &event, 0.0f);
    }
}

void Instance::Implementation::PrepareOutputs() {
    // The whole buffer: every sample outside the block is a guard too.
    g_sentinel_loops.fill(outputs.data(), outputs.data() + outputs.size(), 0, buffer_length);
}

void Instance::Implementation::AddBufferFault(BufferFault::Kind kind, int32_t pin, int32_t index) {
    if (faults.size() < KEPT_FAULTS) {
        const uint32_t at = block_start + static_cast<uint32_t>(index - block_offset);
        faults.push_back({kind, pin, at, index});
    }
    ++fault_counts[kind];
}

void Instance::Implementation::CheckOutputs(int32_t offset, int32_t frames) {
    if (g_sentinel_loops.clean(outputs.data(), outputs.data() + outputs.size(), offset, frames,
                               buffer_length)) {
        return; // all well; the searches below only find what went wrong
    }
    const auto written = [](float sample) { return !IsSentinel(sample); };
    for (const OutputBuffer& output : outputs) {
        const float* buffer = output.buffer;
        const float* begin = buffer + offset;
        const float* end = begin + frames;
        // Before the Open request the module has no pin table and nothing to write with.
        const float* unwritten = opened ? std::find_if(begin, end, IsSentinel) : end;
        if (unwritten != end) {
            AddBufferFault(BufferFault::UNWRITTEN, output.pin,
                           static_cast<int32_t>(unwritten - buffer));
        }
        const float* before = std::find_if(buffer, begin, written);
        const float* after = std::find_if(end, buffer + buffer_length, written);
        const float* outside = before != begin ? before : after;
        if (outside != buffer + buffer_length) {
            AddBufferFault(BufferFault::OVERRUN, output.pin,
                           static_cast<int32_t>(outside - buffer));
        }
    }
}

// A sleeping module's outputs hold its last samples. Nothing else writes an output buffer, so
// the first skipped block spreads them and later ones have nothing to do.
void Instance::Implementation::HoldOutputs() {
    if (outputs_held) {
        return;
    }
    for (const OutputBuffer& output : outputs) {
        float* buffer = output.buffer;
        const float held = last_end > 0 ? buffer[last_end - 1] : 0.0f;
        std::fill(buffer, buffer + capacity, held);
    }
    outputs_held = true;
}

void Instance::Implementation::CallProcessWatched(int32_t offset, int32_t frames,
                                                  bool check_buffers) {
    if (check_buffers) {
        PrepareOutputs();
    }
    CallRecord* const record = call_record;
    std::chrono::steady_clock::time_point start;
    if (record) {
        record->frames = frames;
        record->offset = offset;
        start = std::chrono::steady_clock::now();
    }
    Process(offset, frames);
    if (record) {
        record->process_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
        record->samples += std::max(frames, 0);
    }
}

bool Instance::Implementation::PrepareBlock(uint32_t end) {
    if (!pins_listed) {
        ListPins();
    }
    const size_t due =
        static_cast<size_t>(std::lower_bound(pending.begin(), pending.end(), end,
                                             [](const PendingChange& change, uint32_t at) {
                                                 return change.clock < at;
                                             }) -
                            pending.begin());
    if (asleep && due > 0) {
        Dispatch(DISPATCH_RESUME, 0, 0, nullptr, 0.0f); // the module re-reads the clock
    }
    if (asleep) {
        // Inputs are left as they are: the block that wakes the module fills them.
        HoldOutputs();
        return false;
    }
    if (due > 0 || !inputs_quiet) {
        FillInputs(due, block_offset, block_frames);
        DeliverEvents(due);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(due));
    }
    return true;
}

void Instance::Implementation::ProcessRaw(int32_t offset, int32_t frames) {
    BeginBlock(offset, frames);
    if (!pins_listed) {
        ListPins();
    }
    // Only an offset inside the buffers leaves something to check.
    const bool check = checked && offset >= 0 && offset <= capacity;
    CallProcess(offset, frames, check);
    if (check) {
        CheckBlock();
    }
}

void Instance::RunBlock(std::optional<int32_t> frames, int32_t offset) {
    RequireModule();
    const int32_t length = frames.value_or(m_impl->options.block_size);
    if (length < 0 || length > m_impl->options.block_size || offset < 0 ||
        offset > m_impl->capacity - length) {
        throw std::invalid_argument("a block of " + std::to_string(length) + " samples at offset " +
                                    std::to_string(offset) + " does not fit the block size " +
                                    std::to_string(m_impl->options.block_size) +
                                    " and the buffers of " + std::to_string(m_impl->capacity));
    }
    if (length == 0) {
        return; // the module requires non-empty blocks; nothing happens in an empty one
    }
    m_impl->RunBlock(length, offset);
}

} // namespace qxcore
