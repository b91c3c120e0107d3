// One module instance: creation through `main`, the properties, the pins' buffers, input
// changes, the records and patch links.
#include "InstanceImpl.h"

#include <algorithm>

namespace qxhost {
namespace {

// Samples past the block that every buffer keeps, so a module writing past the block's end
// hits the host's guard rather than other memory.
constexpr int32_t GUARD_SAMPLES = 4;

// A module that answers 1 for this many pin indices is not describing real pins.
constexpr int32_t MAX_DESCRIBED_PINS = 1024;

std::optional<std::string> OptionalText(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::string Text(const char* text) {
    return text ? text : "";
}

} // namespace

Instance::Implementation::Implementation(Instance& owner, PluginLibrary& library)
    : owner(owner), library(library) {}

int32_t Instance::Implementation::HostPinCount() const {
    return owner.m_options.host_pin_count.value_or(static_cast<int32_t>(owner.m_info.pins.size()));
}

int32_t Instance::Implementation::PinLimit() const {
    return std::max(HostPinCount(), static_cast<int32_t>(owner.m_info.pins.size()));
}

Instance::Implementation::PinSlot* Instance::Implementation::Slot(int32_t pin) {
    if (pin < 0 || pin >= PinLimit()) {
        return nullptr;
    }
    auto [slot, created] = slots.try_emplace(pin);
    const std::vector<PinInfo>& pins = owner.m_info.pins;
    if (created && owner.m_info.revision == 2 && !pins.empty() &&
        (pins.back().flags & PF_AUTODUPLICATE)) {
        // A revision-2 module gives the pins past its descriptions the last one's datatype;
        // the host takes its direction too, so they are fed or checked like it.
        slot->second.direction = pins.back().direction;
        slot->second.datatype = pins.back().datatype;
    }
    return &slot->second;
}

float* Instance::Implementation::EnsureBuffer(PinSlot& slot) {
    if (!slot.buffer) {
        slot.buffer.reset(new float[static_cast<size_t>(buffer_length)]());
    }
    return slot.buffer.get();
}

const float* Instance::Implementation::BufferOf(const PinSlot& slot) const {
    if (slot.source) {
        return slot.source->instance->slots.at(slot.source->pin).buffer.get();
    }
    return slot.buffer.get();
}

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

void Instance::Implementation::Queue(PendingChange change) {
    const auto later = std::upper_bound(
        pending.begin(), pending.end(), change.clock,
        [](uint32_t clock, const PendingChange& queued) { return clock < queued.clock; });
    pending.insert(later, std::move(change));
}

void Instance::Implementation::Unlink() {
    for (auto& [pin, slot] : slots) {
        if (slot.source) {
            std::vector<Link>& targets = slot.source->instance->slots.at(slot.source->pin).targets;
            targets.erase(std::remove_if(targets.begin(), targets.end(),
                                         [&](const Link& link) {
                                             return link.instance == this && link.pin == pin;
                                         }),
                          targets.end());
        }
        for (const Link& target : slot.targets) {
            // The input falls back to a buffer of its own instead of this one, which goes.
            PinSlot& input = target.instance->slots.at(target.pin);
            input.source.reset();
            if (input.variable) {
                *static_cast<float**>(input.variable) = target.instance->EnsureBuffer(input);
            }
        }
    }
}

Instance::Instance(PluginLibrary& library, const InstanceOptions& options)
    : m_impl(std::make_unique<Implementation>(*this, library)), m_options(options) {
    if (options.block_size <= 0 || options.block_size > INT32_MAX - GUARD_SAMPLES) {
        throw std::invalid_argument("the block size must be positive, and leave room for the "
                                    "buffers' guard samples in an int32_t");
    }
    m_impl->buffer_length = options.block_size + GUARD_SAMPLES;
    m_descriptor = library.Entry()(&Implementation::Callback);
    if (!m_descriptor) {
        throw HostError(library.Path() + ": main answered no module");
    }
    if (!m_descriptor->dispatcher || !m_descriptor->process) {
        m_descriptor = nullptr;
        throw HostError(library.Path() + ": the module's descriptor lacks an entry");
    }
    Implementation::Register(m_descriptor, m_impl.get());
    try {
        ReadProperties();
        for (PinInfo& pin : m_info.pins) {
            Implementation::PinSlot& slot = m_impl->slots[pin.index];
            slot.direction = pin.direction;
            slot.datatype = pin.datatype;
            slot.variable = pin.variable_address;
            if (pin.datatype == DT_FLOAT) {
                float* buffer = m_impl->EnsureBuffer(slot);
                if (pin.variable_address) {
                    *static_cast<float**>(pin.variable_address) = buffer;
                }
            }
        }
        Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, options.sample_rate);
        Dispatch(DISPATCH_BLOCK_SIZE, 0, options.block_size);
    } catch (...) {
        Close();
        throw;
    }
}

Instance::~Instance() {
    if (m_descriptor) {
        Close();
    }
    m_impl->Unlink();
}

void Instance::ReadProperties() {
    m_info.magic = m_descriptor->magic;
    m_info.revision = m_info.magic == MAGIC_REVISION_1   ? 1
                      : m_info.magic == MAGIC_REVISION_2 ? 2
                                                         : 0;
    m_info.interface_version = Dispatch(DISPATCH_GET_INTERFACE_VERSION);

    ModuleProperties module = {};
    if (Dispatch(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &module) == 1) {
        m_info.name = Text(module.name);
        m_info.identifier = Text(module.identifier);
        m_info.about_text = Text(module.about_text);
    }
    for (int32_t index = 0;; ++index) {
        PinProperties pin = {};
        if (Dispatch(DISPATCH_GET_PIN_PROPERTIES, index, 0, &pin) != 1) {
            break;
        }
        if (index == MAX_DESCRIBED_PINS) {
            throw HostError(m_impl->library.Path() + ": the module describes more than " +
                            std::to_string(MAX_DESCRIBED_PINS) + " pins");
        }
        m_info.pins.push_back({index, Text(pin.name), pin.direction, pin.datatype,
                               OptionalText(pin.default_text), OptionalText(pin.list_or_range),
                               pin.flags, pin.variable_address});
    }
}

void Instance::RequireModule() const {
    if (!m_descriptor) {
        throw std::logic_error("the module instance is closed");
    }
}

void Instance::Open() {
    Dispatch(DISPATCH_OPEN);
}

void Instance::Close() {
    if (m_descriptor) {
        Dispatch(DISPATCH_CLOSE);
    }
}

int32_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    RequireModule();
    ModuleDescriptor* descriptor = m_descriptor;
    const int32_t answer = descriptor->dispatcher(descriptor, opcode, index, value, ptr, opt);
    if (opcode == DISPATCH_OPEN) {
        m_opened = true;
    }
    if (opcode == DISPATCH_CLOSE) {
        // The module object, and the descriptor inside it, are gone.
        Implementation::Unregister(descriptor);
        m_descriptor = nullptr;
    }
    return answer;
}

void Instance::RequireNotBefore(uint32_t clock) const {
    if (clock < m_clock) {
        throw std::invalid_argument("input change at clock " + std::to_string(clock) +
                                    " lies before the host clock " + std::to_string(m_clock));
    }
}

void Instance::SetValue(int32_t pin, float value, uint32_t clock) {
    RequireModule();
    RequireNotBefore(clock);
    m_impl->HostFedInput(pin);
    m_impl->Queue({clock, pin, PIN_STATIC, 0, Implementation::InputSource{value, {}}});
}

void Instance::SetStream(int32_t pin, Signal signal, uint32_t clock) {
    RequireModule();
    RequireNotBefore(clock);
    if (!signal) {
        throw std::invalid_argument("a stream needs a signal");
    }
    m_impl->HostFedInput(pin);
    m_impl->Queue(
        {clock, pin, PIN_STREAMING, 0, Implementation::InputSource{0.0f, std::move(signal)}});
}

void Instance::SetChoice(int32_t pin, int32_t entry, uint32_t clock) {
    RequireModule();
    RequireNotBefore(clock);
    if (pin < 0 || pin >= m_impl->PinLimit()) {
        throw std::invalid_argument("pin " + std::to_string(pin) + " is not a pin of the module");
    }
    m_impl->Queue({clock, pin, PIN_ONE_SHOT, entry, std::nullopt});
}

const float* Instance::Buffer(int32_t pin) const {
    const auto slot = m_impl->slots.find(pin);
    const float* buffer = slot == m_impl->slots.end() ? nullptr : m_impl->BufferOf(slot->second);
    if (!buffer) {
        throw std::invalid_argument("pin " + std::to_string(pin) + " has no buffer");
    }
    return buffer;
}

std::vector<StatusMessage> Instance::StatusMessages() const {
    std::vector<StatusMessage> messages;
    for (const HostRequest& request : m_requests) {
        if (request.opcode == HOST_PIN_STATUS) {
            messages.push_back({request.index, request.value,
                                static_cast<uint32_t>(static_cast<uintptr_t>(request.ptr))});
        }
    }
    return messages;
}

int32_t Instance::SleepRequests() const {
    return static_cast<int32_t>(
        std::count_if(m_requests.begin(), m_requests.end(), [](const HostRequest& request) {
            return request.opcode == HOST_REQUEST_SLEEP;
        }));
}

void Instance::ConnectInput(int32_t in_pin, Instance& source, int32_t out_pin) {
    RequireModule();
    source.RequireModule();
    if (&source == this) {
        throw std::invalid_argument("a module cannot be patched to itself");
    }
    Implementation::PinSlot& input = m_impl->HostFedInput(in_pin);
    Implementation::PinSlot* output = source.m_impl->Slot(out_pin);
    if (!output || !output->IsFloat(DIR_OUT)) {
        throw std::invalid_argument("pin " + std::to_string(out_pin) +
                                    " of the source is not a float output");
    }
    if (!input.variable && m_opened) {
        // The module keeps the buffer it was given at Open in a storage the host cannot reach.
        throw std::logic_error("pin " + std::to_string(in_pin) +
                               " has no module variable: patch it before Open");
    }
    input.source = Implementation::Link{source.m_impl.get(), out_pin};
    output->targets.push_back({m_impl.get(), in_pin});
    if (input.variable) {
        *static_cast<float**>(input.variable) = source.m_impl->EnsureBuffer(*output);
    }
}

} // namespace qxhost
