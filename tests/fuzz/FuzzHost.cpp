// The fuzzing host: the session's steps, the host's answers and the checks of the frame's
// promises.
#include "FuzzHost.h"

#include "FuzzCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

// Only one session runs at a time; the callback finds it here.
FuzzHost* s_session = nullptr;

// Output samples outside the block must keep these bits.
constexpr uint32_t GUARD_BITS = 0x7FA5A5A5u;
// Property and scratch records are filled with this byte to see whether the module wrote them.
constexpr uint8_t UNTOUCHED = 0xA5;

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

template <class Record>
bool Untouched(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::all_of(bytes, bytes + sizeof record, [](uint8_t b) { return b == UNTOUCHED; });
}

template <class Record>
void Scribble(Record& record) {
    std::memset(static_cast<void*>(&record), UNTOUCHED, sizeof record);
}

bool IsBooleanRequest(int32_t opcode) {
    return opcode == DISPATCH_REQUEST_4 || opcode == DISPATCH_REQUEST_5 ||
           opcode == DISPATCH_GET_PIN_PROPERTIES || opcode == DISPATCH_GET_MODULE_PROPERTIES ||
           opcode == DISPATCH_EVENT_LIST_EMPTY;
}

} // namespace

FuzzHost::FuzzHost(FuzzedDataProvider& data, BlockObserver* observer)
    : m_data(data), m_observer(observer) {
    s_session = this;
}

FuzzHost::~FuzzHost() {
    Close();
    s_session = nullptr;
}

intptr_t QX_CALL FuzzHost::Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                    int32_t, void*, float) {
    FUZZ_CHECK(s_session && descriptor == s_session->m_descriptor);
    return s_session->Answer(opcode, index);
}

intptr_t FuzzHost::Answer(int32_t opcode, int32_t index) {
    switch (opcode) {
    case HOST_SAMPLE_CLOCK:
        return static_cast<intptr_t>(m_clock);
    case HOST_PIN_COUNT:
        return m_host_pins;
    case HOST_BUFFER_CLOCK:
        return static_cast<intptr_t>(m_buffer_clock);
    case HOST_PIN_BUFFER:
        FUZZ_CHECK(m_revision == 2);
        return reinterpret_cast<intptr_t>(index >= 0 && index < m_host_pins ? Buffer(index)
                                                                            : nullptr);
    case HOST_REQUEST_SLEEP:
        m_asleep = true;
        return 0;
    case HOST_PIN_QUERY:
    case HOST_PIN_OUTPUT:
        FUZZ_CHECK(m_revision == 2);
        return 0;
    case HOST_PIN_STATUS:
    case HOST_PIN_VALUE:
        return 0;
    default:
        FUZZ_CHECK(!"the module sent a request the interface does not have");
        return 0;
    }
}

int32_t FuzzHost::Request(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return m_descriptor->dispatcher(m_descriptor, opcode, index, value, ptr, opt);
}

float FuzzHost::AnyFloat() {
    static constexpr std::array<float, 9> SPECIAL = {std::numeric_limits<float>::quiet_NaN(),
                                                     std::numeric_limits<float>::infinity(),
                                                     -std::numeric_limits<float>::infinity(),
                                                     std::numeric_limits<float>::denorm_min(),
                                                     -std::numeric_limits<float>::denorm_min(),
                                                     0.0f,
                                                     -0.0f,
                                                     std::numeric_limits<float>::max(),
                                                     0.5f};
    if (m_data.ConsumeBool()) {
        return SPECIAL[m_data.ConsumeIntegralInRange<size_t>(0, SPECIAL.size() - 1)];
    }
    return FromBits(m_data.ConsumeIntegral<uint32_t>());
}

float* FuzzHost::Buffer(int32_t pin) {
    std::vector<float>& buffer = m_buffers[pin];
    if (buffer.empty()) {
        buffer.assign(FUZZ_MAX_BLOCK, 0.0f);
    }
    return buffer.data();
}

void FuzzHost::CheckDescriptor() const {
    FUZZ_CHECK(m_descriptor->magic == MAGIC_REVISION_1 || m_descriptor->magic == MAGIC_REVISION_2);
    FUZZ_CHECK(m_descriptor->dispatcher && m_descriptor->process && m_descriptor->object);
    FUZZ_CHECK(m_descriptor->fixed_one == 1 && m_descriptor->reserved_24 == 0);
    FUZZ_CHECK(std::all_of(std::begin(m_descriptor->reserved_08),
                           std::end(m_descriptor->reserved_08), [](int32_t w) { return w == 0; }));
    FUZZ_CHECK(std::all_of(std::begin(m_descriptor->reserved_30),
                           std::end(m_descriptor->reserved_30), [](uint8_t b) { return b == 0; }));
}

// Like a host: asks for every pin's description and gives each float pin with a variable a
// buffer of its own.
void FuzzHost::ReadPins() {
    for (;;) {
        PinProperties properties;
        Scribble(properties);
        if (Request(DISPATCH_GET_PIN_PROPERTIES, m_described, 0, &properties) != 1) {
            FUZZ_CHECK(Untouched(properties));
            break;
        }
        FUZZ_CHECK(m_described < 64);
        if (properties.datatype == DT_FLOAT && properties.variable_address) {
            *static_cast<float**>(properties.variable_address) = Buffer(m_described);
            if (properties.direction == DIR_OUT) {
                m_outputs.push_back(m_described);
            }
        }
        ++m_described;
    }
}

void FuzzHost::Run() {
    // Near 0 on either side, so that many sessions cross the wrap of the 32-bit clock, or
    // anywhere.
    m_clock = m_data.ConsumeBool()
                  ? static_cast<uint32_t>(m_data.ConsumeIntegralInRange<int32_t>(-100000, 100000))
                  : m_data.ConsumeIntegral<uint32_t>();
    const uint8_t pin_choice = m_data.ConsumeIntegralInRange<uint8_t>(0, 3);
    const int32_t any_count = m_data.ConsumeIntegral<int32_t>();

    m_descriptor = QXModuleEntry(&FuzzHost::Callback);
    FUZZ_CHECK(m_descriptor);
    m_module = static_cast<QXModule_base*>(m_descriptor->object);
    m_revision = m_descriptor->magic == MAGIC_REVISION_1 ? 1 : 2;
    CheckDescriptor();
    ReadPins();
    switch (pin_choice) {
    case 0:
        m_host_pins = m_described;
        break;
    case 1:
        m_host_pins = std::max(0, m_described + any_count % 4);
        break;
    default:
        m_host_pins = std::min(any_count, FUZZ_MAX_HOST_PINS); // negative counts stay
        break;
    }

    for (int32_t step = 0; step < FUZZ_MAX_STEPS && m_descriptor && m_data.remaining_bytes() > 0;
         ++step) {
        switch (m_data.ConsumeIntegralInRange<uint8_t>(0, 7)) {
        case 0:
            AnyRequest();
            break;
        case 1:
        case 2:
            AnyEvent();
            break;
        case 3:
        case 4:
            AnyBlock();
            break;
        case 5:
            SleepAndResume();
            break;
        case 6:
            Open();
            break;
        default:
            Request(DISPATCH_BLOCK_SIZE, 0, m_data.ConsumeIntegralInRange<int32_t>(-4, 5000));
            Request(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, AnyFloat());
            break;
        }
    }
    Close();
}

void FuzzHost::Open() {
    Request(DISPATCH_OPEN);
    m_module_clock = m_clock;
}

void FuzzHost::Close() {
    if (m_descriptor) {
        const int32_t answer = Request(DISPATCH_CLOSE);
        m_descriptor = nullptr;
        m_module = nullptr;
        FUZZ_CHECK(answer == 1);
    }
}

void FuzzHost::AnyRequest() {
    const int32_t opcode = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(-2, 13)
                                                : m_data.ConsumeIntegral<int32_t>();
    const int32_t index = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(-2, 9)
                                               : m_data.ConsumeIntegral<int32_t>();
    const int32_t value = m_data.ConsumeIntegral<int32_t>();
    const float opt = AnyFloat();
    const bool null_record = m_data.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;

    switch (opcode) {
    case DISPATCH_OPEN:
        Open();
        return;
    case DISPATCH_CLOSE:
        Close();
        return;
    case DISPATCH_ADD_EVENT:
        if (null_record) {
            FUZZ_CHECK(Request(opcode, index, value, nullptr, opt) == 0);
        } else {
            AnyEvent();
        }
        return;
    case DISPATCH_RESUME:
        FUZZ_CHECK(Request(opcode, index, value, nullptr, opt) == 0);
        m_module_clock = m_clock;
        m_asleep = false;
        return;
    default:
        break;
    }

    // Every other request gets a record of the right kind, filled with UNTOUCHED.
    PinProperties pin;
    ModuleProperties module;
    std::array<uint8_t, 64> scratch;
    Scribble(pin);
    Scribble(module);
    Scribble(scratch);
    void* record = opcode == DISPATCH_GET_PIN_PROPERTIES      ? static_cast<void*>(&pin)
                   : opcode == DISPATCH_GET_MODULE_PROPERTIES ? static_cast<void*>(&module)
                                                              : static_cast<void*>(&scratch);
    const int32_t answer = Request(opcode, index, value, null_record ? nullptr : record, opt);

    const uint32_t highest =
        m_revision == 1 ? DISPATCH_EVENT_LIST_EMPTY : DISPATCH_GET_INTERFACE_VERSION;
    if (static_cast<uint32_t>(opcode) > highest) {
        FUZZ_CHECK(answer == 0);
    }
    if (IsBooleanRequest(opcode)) {
        FUZZ_CHECK(answer == 0 || answer == 1);
    }
    if (opcode == DISPATCH_GET_INTERFACE_VERSION) {
        FUZZ_CHECK(answer == (m_revision == 2 ? INTERFACE_VERSION_REVISION_2 : 0));
    }
    if (opcode == DISPATCH_GET_PIN_PROPERTIES) {
        FUZZ_CHECK(answer == (!null_record && index >= 0 && index < m_described ? 1 : 0));
        FUZZ_CHECK(answer == 1 || Untouched(pin));
    }
    if (opcode == DISPATCH_GET_MODULE_PROPERTIES && answer == 0) {
        FUZZ_CHECK(Untouched(module));
    }
    if (opcode != DISPATCH_GET_PIN_PROPERTIES && opcode != DISPATCH_GET_MODULE_PROPERTIES) {
        FUZZ_CHECK(Untouched(scratch));
    }
}

void FuzzHost::AnyEvent() {
    QxEvent event;
    switch (m_data.ConsumeIntegralInRange<uint8_t>(0, 3)) {
    case 0: // within the next blocks
        event.time_stamp = m_clock + m_data.ConsumeIntegralInRange<uint32_t>(0, 2 * FUZZ_MAX_BLOCK);
        break;
    case 1: // behind the clock
        event.time_stamp = m_clock - m_data.ConsumeIntegralInRange<uint32_t>(1, 1000);
        break;
    default:
        event.time_stamp = m_data.ConsumeIntegral<uint32_t>();
        break;
    }
    static constexpr std::array<int32_t, 3> TYPES = {EVENT_PIN_STATUS, EVENT_DATA,
                                                     EVENT_DELAYED_CALL};
    event.event_type = static_cast<EventType>(
        m_data.ConsumeBool() ? TYPES[m_data.ConsumeIntegralInRange<size_t>(0, TYPES.size() - 1)]
                             : m_data.ConsumeIntegral<int32_t>());
    event.int1 = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(0, 2)
                                      : m_data.ConsumeIntegral<int32_t>();
    event.int2 = m_data.ConsumeIntegral<int32_t>();
    const int32_t pin = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(-2, 9)
                                             : m_data.ConsumeIntegral<int32_t>();
    event.ptr = event.event_type == EVENT_PIN_STATUS
                    ? reinterpret_cast<void*>(static_cast<intptr_t>(pin))
                    : reinterpret_cast<void*>(m_data.ConsumeIntegral<uintptr_t>());
    // The module must never read the host's link.
    event.next = reinterpret_cast<QxEvent*>(static_cast<uintptr_t>(0x10));
    FUZZ_CHECK(Request(DISPATCH_ADD_EVENT, 0, 0, &event) == 0);
    // The host reuses its record at once: the module must have taken a copy.
    Scribble(event);
}

void FuzzHost::FillInputs(int32_t bufferOffset, int32_t sampleFrames) {
    for (auto& [pin, buffer] : m_buffers) {
        if (std::find(m_outputs.begin(), m_outputs.end(), pin) != m_outputs.end()) {
            continue;
        }
        const int32_t end = bufferOffset + std::max(sampleFrames, 0);
        switch (m_data.ConsumeIntegralInRange<uint8_t>(0, 3)) {
        case 0:
            std::fill(buffer.begin(), buffer.end(), AnyFloat());
            break;
        case 1:
            for (int32_t i = bufferOffset; i < end && m_data.remaining_bytes() > 0; ++i) {
                buffer[static_cast<size_t>(i)] = FromBits(m_data.ConsumeIntegral<uint32_t>());
            }
            break;
        case 2:
            for (int32_t i = bufferOffset; i < end; ++i) {
                buffer[static_cast<size_t>(i)] = AnyFloat();
            }
            break;
        default:
            break; // as the previous block left it
        }
    }
}

void FuzzHost::CheckOutputGuards(int32_t bufferOffset, int32_t sampleFrames) const {
    const int32_t end = bufferOffset + std::max(sampleFrames, 0);
    for (int32_t pin : m_outputs) {
        const std::vector<float>& buffer = m_buffers.at(pin);
        for (int32_t i = 0; i < FUZZ_MAX_BLOCK; ++i) {
            if (i < bufferOffset || i >= end) {
                FUZZ_CHECK(Bits(buffer[static_cast<size_t>(i)]) == GUARD_BITS);
            }
        }
    }
}

void FuzzHost::AnyBlock() {
    int32_t frames;
    int32_t offset;
    if (m_data.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) {
        frames = m_data.ConsumeBool() ? 0 : std::min(m_data.ConsumeIntegral<int32_t>(), -1);
        offset = m_data.ConsumeIntegralInRange<int32_t>(0, FUZZ_MAX_BLOCK - 1);
    } else {
        frames = m_data.ConsumeIntegralInRange<int32_t>(1, FUZZ_MAX_BLOCK);
        offset = m_data.ConsumeIntegralInRange<int32_t>(0, FUZZ_MAX_BLOCK - frames);
    }
    if (m_asleep) {
        // A host calls a sleeping module again only after resuming it.
        Request(DISPATCH_RESUME);
        m_module_clock = m_clock;
        m_asleep = false;
    }
    FillInputs(offset, frames);
    for (int32_t pin : m_outputs) {
        std::fill(m_buffers[pin].begin(), m_buffers[pin].end(), FromBits(GUARD_BITS));
    }
    const uint32_t start = m_module_clock;
    m_buffer_clock = start - static_cast<uint32_t>(offset);
    if (m_observer) {
        m_observer->BeforeBlock(start, offset, frames);
    }
    m_descriptor->process(m_descriptor, offset, frames);
    if (frames > 0) {
        m_module_clock = start + static_cast<uint32_t>(frames);
        m_clock += static_cast<uint32_t>(frames);
    }
    FUZZ_CHECK(m_module->SampleClock() == m_module_clock);
    CheckOutputGuards(offset, frames);
    if (m_observer) {
        m_observer->AfterBlock();
    }
}

// The host stops calling a module that asked to sleep and lets its own clock run on; when it
// wants the module back it resumes it, and the module's clock jumps to the host's.
void FuzzHost::SleepAndResume() {
    if (m_asleep) {
        m_clock += m_data.ConsumeIntegralInRange<uint32_t>(0, 100000);
    }
    Request(DISPATCH_RESUME);
    m_module_clock = m_clock;
    m_asleep = false;
}
