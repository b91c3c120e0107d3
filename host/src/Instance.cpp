// One module instance: creation through `main`, the properties, the pins' buffers, input
// changes, the records and patch links.
#include "InstanceImpl.h"

#include <algorithm>

namespace qxcore {
namespace {

// A null text becomes no value at all, unlike Text below, so a missing default or range stays
// distinct from an empty one.
std::optional<std::string> OptionalText(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// A null text becomes the empty string.
std::string Text(const char* text) {
    return text ? text : "";
}

} // namespace

// Every option is checked before Create runs, so a bad block size or host pin count throws before
// `main` is ever called.
Instance::Implementation::Implementation(ModuleEntryProc entry, std::string origin_name,
                                         const InstanceOptions& instance_options)
    : checked(instance_options.checking == Checking::FULL), block_size(instance_options.block_size),
      options(instance_options), origin(std::move(origin_name)) {
    // A capacity or block size this large would overflow buffer_length, which adds GUARD_SAMPLES
    // to the capacity in an int32_t.
    if (options.block_size <= 0 || options.block_size > INT32_MAX - GUARD_SAMPLES ||
        options.buffer_capacity > INT32_MAX - GUARD_SAMPLES) {
        throw std::invalid_argument("the block size must be positive, and leave room for the "
                                    "buffers' guard samples in an int32_t");
    }
    if (options.host_pin_count && *options.host_pin_count > MAX_PINS) {
        throw std::invalid_argument("a host pin count above " + std::to_string(MAX_PINS));
    }
    // A buffer capacity below the block size is raised to it: a capacity of 0 with blocks of 64
    // gives a capacity of 64 and a buffer_length of 64 plus GUARD_SAMPLES.
    capacity = std::max(options.buffer_capacity, options.block_size);
    buffer_length = capacity + GUARD_SAMPLES;
    clock = options.start_clock;
    block_start = options.start_clock;
    // Recording during a block allocates nothing when the records are bounded: room for all of
    // them (at most KEPT_RECORDS, and kept_requests of each opcode; Record never grows past
    // it), and for the faults when they are looked for.
    const size_t bounded_room =
        options.kept_requests >= KEPT_RECORDS
            ? KEPT_RECORDS
            : std::min(KEPT_RECORDS, options.kept_requests * request_counts.size());
    // An unbounded record (kept_requests at its maximum) just starts with room for 32 and grows. A
    // bounded one reserves its whole room: kept_requests 4 over 16 counted opcodes reserves
    // min(KEPT_RECORDS, 64). The comparison before the product keeps large kept_requests from
    // overflowing it.
    requests.reserve(RecordsBounded() ? bounded_room : 32);
    pending.reserve(options.change_room);
    if (checked) {
        faults.reserve(KEPT_FAULTS);
        request_faults.reserve(KEPT_FAULTS);
    }
    // Runs last, because `main` may already call back, and Answer reads the clock and records set
    // up above.
    Create(entry);
}

void Instance::Implementation::Create(ModuleEntryProc entry) {
    {
        // A module may call back from inside `main`, before its descriptor is known: the call
        // is answered for this instance (and, with checking on, reported).
        CallScope scope(*this, CALL_MAIN);
        // Callback answers for `called`, which the scope sets to this instance. The descriptor is
        // still null here, so CheckRequest reports no foreign descriptor for these calls.
        descriptor = entry(&Callback);
    }
    if (!descriptor) {
        throw HostError(origin + ": main answered no module");
    }
    // The descriptor is cleared before throwing, so this instance never keeps one it cannot
    // dispatch or process through.
    if (!descriptor->dispatcher || !descriptor->process) {
        descriptor = nullptr;
        throw HostError(origin + ": the module's descriptor lacks an entry");
    }
    // A throwing constructor runs no destructor, so the module is closed here before the error
    // goes on. That Dispatch also clears the descriptor.
    try {
        ReadProperties();
        GiveBuffers();
        Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, options.sample_rate);
        Dispatch(DISPATCH_BLOCK_SIZE, 0, options.block_size, nullptr, 0.0f);
    } catch (...) {
        Dispatch(DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
        throw;
    }
}

void Instance::Implementation::ReadProperties() {
    info.magic = descriptor->magic;
    // An unknown magic gives revision 0, which CheckRequest then treats as revision 2.
    info.revision = info.magic == MAGIC_REVISION_1 ? 1 : info.magic == MAGIC_REVISION_2 ? 2 : 0;
    info.interface_version = Dispatch(DISPATCH_GET_INTERFACE_VERSION, 0, 0, nullptr, 0.0f);

    ModuleProperties module = {};
    // Only an answer of 1 counts as filled. Otherwise the name, identifier and about text keep
    // their defaults.
    if (Dispatch(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &module, 0.0f) == 1) {
        info.name = Text(module.name);
        info.identifier = Text(module.identifier);
        info.about_text = Text(module.about_text);
    }
    // Pins are asked for by index until the module answers something other than 1. Indexes
    // therefore run from 0 with no gaps.
    for (int32_t index = 0;; ++index) {
        PinProperties pin = {};
        if (Dispatch(DISPATCH_GET_PIN_PROPERTIES, index, 0, &pin, 0.0f) != 1) {
            break;
        }
        // The check comes after the query, so a module describing exactly MAX_PINS pins passes:
        // only a description at index MAX_PINS throws.
        if (index == MAX_PINS) {
            throw HostError(origin + ": the module describes more than " +
                            std::to_string(MAX_PINS) + " pins");
        }
        info.pins.push_back({index, Text(pin.name), pin.direction, pin.datatype,
                             OptionalText(pin.default_text), OptionalText(pin.list_or_range),
                             pin.flags, pin.variable_address, pin});
    }
}

void Instance::Implementation::GiveBuffers() {
    // One slot per index an event may name. With 3 pins described and a host pin count of 5, there
    // are 5 slots, and slots 3 and 4 are known only under the auto-duplicate rule below.
    slots.resize(static_cast<size_t>(PinLimit()));
    const std::vector<PinInfo>& pins = info.pins;
    for (size_t index = 0; index < slots.size(); ++index) {
        PinSlot& slot = slots[index];
        if (index < pins.size()) {
            slot.known = true;
            slot.direction = pins[index].direction;
            slot.datatype = pins[index].datatype;
            slot.variable = pins[index].variable_address;
        } else if (info.revision == 2 && !pins.empty() && (pins.back().flags & PF_AUTODUPLICATE)) {
            // A revision-2 module gives the pins past its descriptions the last one's datatype;
            // the host takes its direction too, so they are fed or checked like it.
            slot.known = true;
            slot.direction = pins.back().direction;
            slot.datatype = pins.back().datatype;
        }
        // A float pin with a module variable gets its buffer now, written into that variable.
        // Other pins get one later, on request or when the host feeds them.
        if (slot.known && slot.datatype == DT_FLOAT && slot.variable) {
            *static_cast<float**>(slot.variable) = EnsureBuffer(slot);
        }
    }
}

int32_t Instance::Implementation::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                           float opt) {
    ModuleDescriptor* called = descriptor;
    // The told values are stored before the scope opens, so a CallScope with a record notes the
    // rate or size being told by this very call.
    if (opcode == DISPATCH_SAMPLE_RATE) {
        told_sample_rate = opt;
    } else if (opcode == DISPATCH_BLOCK_SIZE) {
        told_block_size = value;
    }
    int32_t answer;
    {
        CallScope scope(*this, opcode);
        answer = called->dispatcher(called, opcode, index, value, ptr, opt);
    }
    // Open is where the module takes its buffers, so ListPins runs after it and the first block
    // needs no listing.
    if (opcode == DISPATCH_OPEN) {
        opened = true;
        ListPins(); // the module has its buffers now: the lists are made here, not in a block
    }
    // Resume wakes a module that asked to sleep. An Open does not.
    if (opcode == DISPATCH_RESUME) {
        asleep = false;
    }
    if (opcode == DISPATCH_CLOSE) {
        descriptor = nullptr; // the module object, and the descriptor inside it, are gone
    }
    return answer;
}

int32_t Instance::Implementation::HostPinCount() const {
    // A host pin count option overrides the number of pins the module described.
    return options.host_pin_count.value_or(static_cast<int32_t>(info.pins.size()));
}

int32_t Instance::Implementation::PinLimit() const {
    // Never below the described count, even when the host pin count is smaller.
    return std::max(HostPinCount(), static_cast<int32_t>(info.pins.size()));
}

Instance::Implementation::PinSlot* Instance::Implementation::Slot(int32_t pin) {
    // Negative and too-large indexes both answer null, so callers need only one check.
    if (pin < 0 || pin >= static_cast<int32_t>(slots.size())) {
        return nullptr;
    }
    return &slots[static_cast<size_t>(pin)];
}

// A buffer is made at most once per slot. The () zero-fills it, and PinsChanged has the next block
// relist the pins and refill the inputs.
float* Instance::Implementation::EnsureBuffer(PinSlot& slot) {
    if (!slot.buffer) {
        const size_t length = static_cast<size_t>(buffer_length);
        slot.buffer.reset(new (std::align_val_t(BUFFER_ALIGNMENT)) float[length]());
        PinsChanged();
    }
    return slot.buffer.get();
}

// A patched input has no buffer of its own; it reads the source output's, which AddTarget made
// when the link was formed.
const float* Instance::Implementation::BufferOf(const PinSlot& slot) const {
    if (slot.source) {
        return slot.source->instance->slots[static_cast<size_t>(slot.source->pin)].buffer.get();
    }
    return slot.buffer.get();
}

// Fails on an index out of range, an unknown pin, an output or a non-float pin (invalid_argument),
// or a patched input (logic_error). Otherwise the buffer exists on return.
Instance::Implementation::PinSlot& Instance::Implementation::HostFedInput(int32_t pin) {
    PinSlot* slot = Slot(pin);
    if (!slot || !slot->IsFloat(DIR_IN)) {
        throw std::invalid_argument("pin " + std::to_string(pin) + " is not a float input");
    }
    if (slot->source) {
        throw std::logic_error("pin " + std::to_string(pin) + " is patched to another module");
    }
    EnsureBuffer(*slot);
    return *slot;
}

// upper_bound puts a change after every queued one with the same clock. With clocks 10, 20, 20,
// 30, a new change at 20 goes in before 30. Past change_room entries, the insert may allocate.
void Instance::Implementation::Queue(PendingChange change) {
    const auto later = std::upper_bound(
        pending.begin(), pending.end(), change.clock,
        [](uint32_t at, const PendingChange& queued) { return at < queued.clock; });
    pending.insert(later, std::move(change));
}

void Instance::Implementation::Connect(int32_t in_pin, Implementation& source, int32_t out_pin) {
    // An input already patched throws here, so an input has at most one source.
    PinSlot& input = HostFedInput(in_pin);
    PinSlot* output = source.Slot(out_pin);
    if (!output || !output->IsFloat(DIR_OUT)) {
        throw std::invalid_argument("pin " + std::to_string(out_pin) +
                                    " of the source is not a float output");
    }
    if (!input.variable && opened) {
        // The module keeps the buffer it was given at Open in a storage the host cannot reach.
        throw std::logic_error("pin " + std::to_string(in_pin) +
                               " has no module variable: patch it before Open");
    }
    input.source = Link{&source, out_pin};
    // -1 makes the first status from the new source count as new.
    input.seen_status = -1;
    input.buffer.reset(); // the source's buffer takes its place
    PinsChanged();
    // The source creates its output buffer if needed, and the module's variable is repointed to
    // it.
    float* buffer = source.AddTarget(out_pin, Link{this, in_pin});
    if (input.variable) {
        *static_cast<float**>(input.variable) = buffer;
    }
}

// Called on the source instance, so only the source writes its own slots.
float* Instance::Implementation::AddTarget(int32_t out_pin, Link target) {
    PinSlot& output = slots[static_cast<size_t>(out_pin)];
    output.targets.push_back(target);
    return EnsureBuffer(output);
}

// Drops every link that names the same instance and pin.
void Instance::Implementation::RemoveTarget(int32_t out_pin, Link target) {
    std::vector<Link>& targets = slots[static_cast<size_t>(out_pin)].targets;
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](const Link& link) {
                                     return link.instance == target.instance &&
                                            link.pin == target.pin;
                                 }),
                  targets.end());
}

// The input's buffer was dropped at Connect, so EnsureBuffer makes a new zeroed one, and the
// module's variable, if any, is pointed at it.
void Instance::Implementation::LoseSource(int32_t in_pin) {
    PinSlot& input = slots[static_cast<size_t>(in_pin)];
    input.source.reset();
    PinsChanged();
    if (input.variable) {
        *static_cast<float**>(input.variable) = EnsureBuffer(input);
    }
}

// Walks every slot in both directions: outputs this instance reads from forget it, and inputs it
// feeds fall back to their own buffers.
void Instance::Implementation::Unlink() {
    for (size_t pin = 0; pin < slots.size(); ++pin) {
        const PinSlot& slot = slots[pin];
        if (slot.source) {
            slot.source->instance->RemoveTarget(slot.source->pin,
                                                Link{this, static_cast<int32_t>(pin)});
        }
        // An input patched to this instance falls back to a buffer of its own instead of this
        // one's, which goes.
        for (const Link& target : slot.targets) {
            target.instance->LoseSource(target.pin);
        }
    }
}

Instance::Instance(PluginLibrary& library, const InstanceOptions& options)
    : Instance(library.Entry(), library.Path(), options) {}

Instance::Instance(ModuleEntryProc entry, const std::string& origin, const InstanceOptions& options)
    : m_impl(std::make_unique<Implementation>(entry, origin, options)) {}

// The module is closed first and the links are removed after, so no other instance keeps a pointer
// into this one's slots.
Instance::~Instance() {
    Close();
    m_impl->Unlink();
}

const ModuleInfo& Instance::Info() const {
    return m_impl->info;
}

ModuleDescriptor* Instance::Descriptor() const {
    return m_impl->descriptor;
}

const InstanceOptions& Instance::Options() const {
    return m_impl->options;
}

int32_t Instance::Capacity() const {
    return m_impl->capacity;
}

uint32_t Instance::Clock() const {
    return m_impl->clock;
}

const std::vector<HostRequest>& Instance::Requests() const {
    return m_impl->requests;
}

// The last count pools every opcode from 15 up, so it is never reported. Opcode 15 and negative
// opcodes answer 0.
int64_t Instance::RequestCount(int32_t opcode) const {
    const auto& counts = m_impl->request_counts;
    return opcode >= 0 && opcode < static_cast<int32_t>(counts.size()) - 1
               ? counts[static_cast<size_t>(opcode)]
               : 0;
}

int64_t Instance::SleepRequests() const {
    return RequestCount(HOST_REQUEST_SLEEP);
}

bool Instance::Asleep() const {
    return m_impl->asleep;
}

int64_t Instance::BlocksProcessed() const {
    return m_impl->blocks_processed;
}

int64_t Instance::BlocksSkipped() const {
    return m_impl->blocks_skipped;
}

const std::vector<BufferFault>& Instance::Faults() const {
    return m_impl->faults;
}

// The sum over the two buffer fault kinds, including those past the kept faults list.
int64_t Instance::FaultCount() const {
    return m_impl->fault_counts[BufferFault::UNWRITTEN] +
           m_impl->fault_counts[BufferFault::OVERRUN];
}

int64_t Instance::FaultCount(BufferFault::Kind kind) const {
    return m_impl->fault_counts[kind];
}

const std::vector<RequestFault>& Instance::RequestFaults() const {
    return m_impl->request_faults;
}

int64_t Instance::RequestFaultCount() const {
    return m_impl->request_fault_count;
}

// The descriptor is null after Close, so every call that reaches the module throws from then on.
void Instance::RequireModule() const {
    if (!m_impl->descriptor) {
        throw std::logic_error("the module instance is closed");
    }
}

void Instance::Open() {
    Dispatch(DISPATCH_OPEN);
}

// A second Close does nothing, so the destructor may call it after the caller has.
void Instance::Close() {
    if (m_impl->descriptor) {
        Dispatch(DISPATCH_CLOSE);
    }
}

int32_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    RequireModule();
    return m_impl->Dispatch(opcode, index, value, ptr, opt);
}

void Instance::ProcessRaw(int32_t offset, int32_t frames) {
    RequireModule();
    m_impl->ProcessRaw(offset, frames);
}

// Answers null instead of throwing, also for a host-fed input whose buffer is not made yet.
float* Instance::HostFedBuffer(int32_t pin) {
    Implementation::PinSlot* slot = m_impl->Slot(pin);
    return slot && slot->IsFloat(DIR_IN) && !slot->source ? slot->buffer.get() : nullptr;
}

void Instance::RequireNotBefore(uint32_t clock) const {
    // A change at the current clock is allowed; it applies from the next block's first sample.
    if (clock < m_impl->clock) {
        throw std::invalid_argument("input change at clock " + std::to_string(clock) +
                                    " lies before the host clock " + std::to_string(m_impl->clock));
    }
}

void Instance::SetValue(int32_t pin, float value, uint32_t clock) {
    RequireModule();
    RequireNotBefore(clock);
    // Called for its checks and to make the buffer that the change will fill; its result is not
    // needed.
    m_impl->HostFedInput(pin);
    Implementation::PendingChange change;
    change.clock = clock;
    change.pin = pin;
    change.status = PIN_STATIC;
    change.has_source = true;
    change.source.value = value;
    m_impl->Queue(std::move(change));
}

void Instance::SetStream(int32_t pin, Signal signal, uint32_t clock) {
    RequireModule();
    RequireNotBefore(clock);
    // An empty signal is refused before the pin is even checked.
    if (!signal) {
        throw std::invalid_argument("a stream needs a signal");
    }
    m_impl->HostFedInput(pin);
    Implementation::PendingChange change;
    change.clock = clock;
    change.pin = pin;
    change.status = PIN_STREAMING;
    change.has_source = true;
    change.source.signal = std::move(signal);
    m_impl->Queue(std::move(change));
}

void Instance::SetChoice(int32_t pin, int32_t entry, uint32_t clock) {
    RequireModule();
    RequireNotBefore(clock);
    // Any pin under PinLimit is accepted, whatever its direction or datatype; the entry travels in
    // `value`, with no source.
    if (pin < 0 || pin >= m_impl->PinLimit()) {
        throw std::invalid_argument("pin " + std::to_string(pin) + " is not a pin of the module");
    }
    Implementation::PendingChange change;
    change.clock = clock;
    change.pin = pin;
    change.status = PIN_ONE_SHOT;
    change.value = entry;
    m_impl->Queue(std::move(change));
}

const float* Instance::Buffer(int32_t pin) const {
    const Implementation::PinSlot* slot =
        pin >= 0 && pin < static_cast<int32_t>(m_impl->slots.size())
            ? &m_impl->slots[static_cast<size_t>(pin)]
            : nullptr;
    // A patched input answers its source output's buffer.
    const float* buffer = slot ? m_impl->BufferOf(*slot) : nullptr;
    if (!buffer) {
        throw std::invalid_argument("pin " + std::to_string(pin) + " has no buffer");
    }
    return buffer;
}

std::vector<StatusMessage> Instance::StatusMessages() const {
    std::vector<StatusMessage> messages;
    // Built from the kept requests only, so at most kept_requests status messages come back. Each
    // request's pointer argument carries the clock.
    for (const HostRequest& request : m_impl->requests) {
        if (request.opcode == HOST_PIN_STATUS) {
            messages.push_back({request.index, request.value,
                                static_cast<uint32_t>(static_cast<uintptr_t>(request.ptr))});
        }
    }
    return messages;
}

void Instance::ConnectInput(int32_t in_pin, Instance& source, int32_t out_pin) {
    RequireModule();
    source.RequireModule();
    // Both instances must still be open; patching an instance to itself is refused.
    if (&source == this) {
        throw std::invalid_argument("a module cannot be patched to itself");
    }
    m_impl->Connect(in_pin, *source.m_impl, out_pin);
}

} // namespace qxcore
