// One host block: the input changes that fall in it, sleep and resume, the process call and
// the check of the output buffers.
#include "InstanceImpl.h"
#include "qxhost/Sentinel.h"

#include <algorithm>

namespace qxhost {

void Instance::Implementation::InputSource::Fill(uint32_t block_start, float* buffer, int32_t from,
                                                 int32_t to) const {
    if (from >= to) {
        return;
    }
    if (signal) {
        signal(block_start + static_cast<uint32_t>(from), buffer + from, to - from);
    } else {
        std::fill(buffer + from, buffer + to, value);
    }
}

void Instance::Implementation::FillInputs(const std::vector<PendingChange>& due, int32_t frames) {
    // Each host-fed input is filled up to the sample of its next change, then from the new
    // source on.
    std::map<int32_t, int32_t> filled;
    for (const PendingChange& change : due) {
        if (!change.source) {
            continue;
        }
        PinSlot& slot = slots.at(change.pin);
        const int32_t offset = static_cast<int32_t>(change.clock - block_start);
        int32_t& from = filled[change.pin];
        slot.input.Fill(block_start, slot.buffer.get(), from, offset);
        slot.input = *change.source;
        from = offset;
    }
    for (auto& [pin, slot] : slots) {
        if (slot.IsFloat(DIR_IN) && slot.buffer && !slot.source) {
            slot.input.Fill(block_start, slot.buffer.get(), filled[pin], frames);
        }
    }
}

void Instance::Implementation::DeliverEvents(const std::vector<PendingChange>& due) {
    for (const PendingChange& change : due) {
        QxEvent event = {change.clock,
                         EVENT_PIN_STATUS,
                         change.status,
                         change.value,
                         reinterpret_cast<void*>(static_cast<intptr_t>(change.pin)),
                         nullptr};
        owner.Dispatch(DISPATCH_ADD_EVENT, 0, 0, &event);
    }
}

void Instance::Implementation::PrepareOutputs() {
    // The whole buffer: every sample past a shorter block is a guard too.
    for (auto& [pin, slot] : slots) {
        if (slot.IsFloat(DIR_OUT) && slot.buffer) {
            std::fill(slot.buffer.get(), slot.buffer.get() + buffer_length, SentinelSample());
        }
    }
}

void Instance::Implementation::CheckOutputs(int32_t frames) {
    for (auto& [pin, slot] : slots) {
        if (!slot.IsFloat(DIR_OUT) || !slot.buffer) {
            continue;
        }
        const float* buffer = slot.buffer.get();
        const float* end = buffer + frames;
        const float* unwritten = std::find_if(buffer, end, IsSentinel);
        if (unwritten != end) {
            owner.m_faults.push_back({BufferFault::UNWRITTEN, pin,
                                      block_start + static_cast<uint32_t>(unwritten - buffer)});
        }
        const float* guard_end = buffer + buffer_length;
        const float* overrun =
            std::find_if(end, guard_end, [](float sample) { return !IsSentinel(sample); });
        if (overrun != guard_end) {
            owner.m_faults.push_back(
                {BufferFault::OVERRUN, pin, block_start + static_cast<uint32_t>(overrun - buffer)});
        }
    }
}

void Instance::Implementation::RememberOutputs(int32_t frames) {
    if (frames == 0) {
        return;
    }
    for (auto& [pin, slot] : slots) {
        if (slot.IsFloat(DIR_OUT) && slot.buffer) {
            slot.held = slot.buffer[static_cast<size_t>(frames - 1)];
        }
    }
}

void Instance::Implementation::HoldOutputs(int32_t frames) {
    for (auto& [pin, slot] : slots) {
        if (slot.IsFloat(DIR_OUT) && slot.buffer) {
            std::fill(slot.buffer.get(), slot.buffer.get() + frames, slot.held);
        }
    }
}

void Instance::RunBlock(std::optional<int32_t> frames) {
    RequireModule();
    const int32_t length = frames.value_or(m_options.block_size);
    if (length < 0 || length > m_options.block_size) {
        throw std::invalid_argument("a block of " + std::to_string(length) +
                                    " samples does not fit the block size " +
                                    std::to_string(m_options.block_size));
    }
    Implementation& impl = *m_impl;
    const uint32_t start = m_clock;
    const uint32_t end = start + static_cast<uint32_t>(length);
    impl.block_start = start;

    const auto due_end = std::lower_bound(impl.pending.begin(), impl.pending.end(), end,
                                          [](const Implementation::PendingChange& change,
                                             uint32_t clock) { return change.clock < clock; });
    std::vector<Implementation::PendingChange> due(std::make_move_iterator(impl.pending.begin()),
                                                   std::make_move_iterator(due_end));
    impl.pending.erase(impl.pending.begin(), due_end);

    if (m_asleep && !due.empty()) {
        m_asleep = false;
        Dispatch(DISPATCH_RESUME); // the module re-reads the clock: this block's start
    }
    impl.FillInputs(due, length);
    if (m_asleep) {
        impl.HoldOutputs(length);
        ++m_blocks_skipped;
        m_clock = end;
        return;
    }
    impl.DeliverEvents(due);
    if (m_options.check_buffers) {
        impl.PrepareOutputs();
    }
    m_descriptor->process(m_descriptor, 0, length);
    if (m_options.check_buffers) {
        impl.CheckOutputs(length);
    }
    impl.RememberOutputs(length);
    ++m_blocks_processed;
    m_clock = end;
}

} // namespace qxhost
