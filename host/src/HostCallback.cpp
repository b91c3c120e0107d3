// The host's side of every request a module sends: the registry that finds the instance from
// the descriptor address, the answers, the records and the forwarding of patched statuses.
#include "InstanceImpl.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace qxhost {
namespace {

std::mutex registry_mutex;

} // namespace

std::unordered_map<ModuleDescriptor*, Instance::Implementation*>&
Instance::Implementation::Registry() {
    static std::unordered_map<ModuleDescriptor*, Implementation*> registry;
    return registry;
}

void Instance::Implementation::Register(ModuleDescriptor* descriptor, Implementation* instance) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    Registry()[descriptor] = instance;
}

void Instance::Implementation::Unregister(ModuleDescriptor* descriptor) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    Registry().erase(descriptor);
}

Instance::Implementation* Instance::Implementation::Find(ModuleDescriptor* descriptor) {
    std::lock_guard<std::mutex> lock(registry_mutex);
    const auto found = Registry().find(descriptor);
    return found == Registry().end() ? nullptr : found->second;
}

intptr_t QX_CALL Instance::Implementation::Callback(ModuleDescriptor* descriptor, int32_t opcode,
                                                    int32_t index, int32_t value, void* ptr,
                                                    float opt) {
    // Nothing may unwind into the module's frames: a failure answers 0.
    try {
        Implementation* instance = Find(descriptor);
        return instance ? instance->Answer(opcode, index, value, ptr, opt) : 0;
    } catch (...) {
        return 0;
    }
}

intptr_t Instance::Implementation::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                          float opt) {
    owner.m_requests.push_back(
        {opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, owner.m_clock});
    switch (opcode) {
    case HOST_PIN_STATUS:
        ForwardStatus(index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
        return 0;
    case HOST_PIN_QUERY: {
        // True for a patched pin: an input with a source or an output with a target.
        const auto slot = slots.find(index);
        return slot != slots.end() && (slot->second.source || !slot->second.targets.empty());
    }
    case HOST_SAMPLE_CLOCK:
        return static_cast<intptr_t>(owner.m_clock);
    case HOST_PIN_BUFFER: {
        PinSlot* slot = Slot(index);
        if (!slot) {
            return 0;
        }
        return reinterpret_cast<intptr_t>(slot->source ? BufferOf(*slot) : EnsureBuffer(*slot));
    }
    case HOST_BUFFER_CLOCK:
        return static_cast<intptr_t>(BufferClock(index));
    case HOST_REQUEST_SLEEP:
        owner.m_asleep = true;
        return 0;
    case HOST_PIN_COUNT:
        return HostPinCount();
    default:
        return 0; // HOST_PIN_VALUE, HOST_PIN_OUTPUT and unknown requests are only recorded
    }
}

void Instance::Implementation::ForwardStatus(int32_t out_pin, int32_t status, uint32_t clock) {
    const auto slot = slots.find(out_pin);
    if (slot == slots.end()) {
        return;
    }
    for (const Link& target : slot->second.targets) {
        const uint32_t target_clock = std::max(clock, target.instance->owner.m_clock);
        target.instance->Queue({target_clock, target.pin, status, 0, std::nullopt});
    }
}

uint32_t Instance::Implementation::BufferClock(int32_t pin) {
    const auto slot = slots.find(pin);
    if (slot != slots.end() && slot->second.source) {
        return slot->second.source->instance->block_start;
    }
    return block_start;
}

} // namespace qxhost
