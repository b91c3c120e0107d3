// The host's side of every request a module sends: finding the instance, the rules a request
// must keep, the answers, the records and the forwarding of patched statuses.
#include "InstanceImpl.h"

#include <algorithm>

namespace qxcore {
namespace {

// The calls a request may come from. The Open request reads the clock and pin count and sets
// up the pins; Resume re-reads the clock; the process entry (with the events it handles)
// announces statuses, reads inputs and asks to sleep. `main` calls nothing.
bool ComesFromAllowedCall(int32_t opcode, int32_t call) {
    const bool open = call == DISPATCH_OPEN;
    const bool process = call == CALL_PROCESS;
    switch (opcode) {
    case HOST_SAMPLE_CLOCK:
        return open || call == DISPATCH_RESUME;
    case HOST_PIN_COUNT:
    case HOST_PIN_BUFFER:
        return open;
    case HOST_PIN_STATUS:
    case HOST_BUFFER_CLOCK:
    case HOST_PIN_QUERY:
    case HOST_PIN_OUTPUT:
        return open || process;
    case HOST_PIN_VALUE:
    case HOST_REQUEST_SLEEP:
        return process;
    default:
        return false;
    }
}

// Whether each request's arguments that the interface does not name are 0.
bool UnnamedArgumentsZero(const HostRequest& request) {
    const bool index_named = request.opcode != HOST_SAMPLE_CLOCK &&
                             request.opcode != HOST_REQUEST_SLEEP &&
                             request.opcode != HOST_PIN_COUNT;
    const bool value_named = request.opcode == HOST_PIN_STATUS ||
                             request.opcode == HOST_PIN_VALUE || request.opcode == HOST_PIN_OUTPUT;
    const bool ptr_named = request.opcode == HOST_PIN_STATUS || request.opcode == HOST_PIN_OUTPUT;
    return (index_named || request.index == 0) && (value_named || request.value == 0) &&
           (ptr_named || request.ptr == 0) && request.opt == 0.0f;
}

// Whether `opcode` is a request the module of interface revision `revision` may send.
bool IsHostOpcode(int32_t opcode, int revision) {
    switch (opcode) {
    case HOST_PIN_STATUS:
    case HOST_PIN_VALUE:
    case HOST_SAMPLE_CLOCK:
    case HOST_BUFFER_CLOCK:
    case HOST_REQUEST_SLEEP:
    case HOST_PIN_COUNT:
        return true;
    case HOST_PIN_QUERY:
    case HOST_PIN_OUTPUT:
    case HOST_PIN_BUFFER:
        return revision == 2;
    default:
        return false;
    }
}

} // namespace

thread_local Instance::Implementation* Instance::Implementation::called = nullptr;
CallRecord* Instance::Implementation::call_record = nullptr;

void RecordCallsInto(CallRecord* record) {
    Instance::Implementation::call_record = record;
}

intptr_t QX_CALL Instance::Implementation::Callback(ModuleDescriptor* descriptor, int32_t opcode,
                                                    int32_t index, int32_t value, void* ptr,
                                                    float opt) {
    // Nothing may unwind into the module's frames: a failure answers 0.
    try {
        return called ? called->Answer(descriptor, opcode, index, value, ptr, opt) : 0;
    } catch (...) {
        return 0;
    }
}

void Instance::Implementation::Record(const HostRequest& request) {
    const size_t counted =
        std::min<size_t>(static_cast<uint32_t>(request.opcode), request_counts.size() - 1);
    const bool room = !RecordsBounded() || requests.size() < requests.capacity();
    if (static_cast<uint64_t>(++request_counts[counted]) <= options.kept_requests && room) {
        requests.push_back(request);
    }
}

void Instance::Implementation::AddRequestFault(RequestFault::Kind kind,
                                               const HostRequest& request) {
    if (request_faults.size() < KEPT_FAULTS) {
        request_faults.push_back({kind, request});
    }
    ++request_fault_count;
}

void Instance::Implementation::CheckRequest(ModuleDescriptor* passed, const HostRequest& request) {
    if (descriptor && passed != descriptor) {
        AddRequestFault(RequestFault::FOREIGN_DESCRIPTOR, request);
    }
    if (!IsHostOpcode(request.opcode, info.revision == 0 ? 2 : info.revision) &&
        request.call != CALL_MAIN) {
        AddRequestFault(RequestFault::UNKNOWN_REQUEST, request);
    } else if (!ComesFromAllowedCall(request.opcode, request.call)) {
        AddRequestFault(RequestFault::WRONG_CALL, request);
    } else if (!UnnamedArgumentsZero(request)) {
        AddRequestFault(RequestFault::NONZERO_ARGUMENT, request);
    }
}

intptr_t Instance::Implementation::Answer(ModuleDescriptor* passed, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt) {
    const HostRequest request = {opcode, index, value, reinterpret_cast<intptr_t>(ptr),
                                 opt,    clock, call};
    Record(request);
    if (checked) {
        CheckRequest(passed, request);
    }
    switch (opcode) {
    case HOST_PIN_STATUS:
        ForwardStatus(index, value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)));
        return 0;
    case HOST_PIN_QUERY: {
        // True for a patched pin: an input with a source or an output with a target.
        const PinSlot* slot = index >= 0 && index < static_cast<int32_t>(slots.size())
                                  ? &slots[static_cast<size_t>(index)]
                                  : nullptr;
        return slot && (slot->source || !slot->targets.empty());
    }
    case HOST_SAMPLE_CLOCK:
        return static_cast<intptr_t>(clock);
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
        asleep = options.honour_sleep;
        return 0;
    case HOST_PIN_COUNT:
        return HostPinCount();
    default:
        return 0; // HOST_PIN_VALUE, HOST_PIN_OUTPUT and unknown requests are only recorded
    }
}

void Instance::Implementation::ForwardStatus(int32_t out_pin, int32_t status, uint32_t at) {
    if (out_pin < 0 || out_pin >= static_cast<int32_t>(slots.size())) {
        return;
    }
    for (const Link& target : slots[static_cast<size_t>(out_pin)].targets) {
        PendingChange change;
        change.clock = std::max(at, target.instance->clock);
        change.pin = target.pin;
        change.status = status;
        change.forwarded = true;
        target.instance->Queue(std::move(change));
    }
}

uint32_t Instance::Implementation::BufferClock(int32_t pin) const {
    if (pin >= 0 && pin < static_cast<int32_t>(slots.size())) {
        const PinSlot& slot = slots[static_cast<size_t>(pin)];
        if (slot.source) {
            const Implementation& source = *slot.source->instance;
            return source.block_start - static_cast<uint32_t>(source.block_offset);
        }
    }
    return block_start - static_cast<uint32_t>(block_offset);
}

} // namespace qxcore
