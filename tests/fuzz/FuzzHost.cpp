// The fuzzing host: the session's steps, the host's answers and the checks of the frame's
// promises.
#include "FuzzHost.h"

#include "FuzzCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

// Property and scratch records are filled with this byte to see whether the module wrote them.
constexpr uint8_t UNTOUCHED = 0xA5;

// memcpy copies the bits unchanged, so every uint32_t maps to a float, NaN payloads and denormals
// included.
float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// True only while every byte of the record still equals UNTOUCHED.
template <class Record>
bool Untouched(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::all_of(bytes, bytes + sizeof record, [](uint8_t b) { return b == UNTOUCHED; });
}

template <class Record>
void Scribble(Record& record) {
    std::memset(static_cast<void*>(&record), UNTOUCHED, sizeof record);
}

// Requests whose answer AnyRequest requires to be 0 or 1.
bool IsBooleanRequest(int32_t opcode) {
    return opcode == DISPATCH_REQUEST_4 || opcode == DISPATCH_REQUEST_5 ||
           opcode == DISPATCH_GET_PIN_PROPERTIES || opcode == DISPATCH_GET_MODULE_PROPERTIES ||
           opcode == DISPATCH_EVENT_LIST_EMPTY;
}

} // namespace

FuzzHost::FuzzHost(FuzzedDataProvider& data, BlockObserver* observer)
    : m_data(data), m_observer(observer) {}

int32_t FuzzHost::Request(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return m_instance->Dispatch(opcode, index, value, ptr, opt);
}

float FuzzHost::AnyFloat() {
    // After ConsumeBool, one of these nine edge values is taken, or otherwise any bit pattern.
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

void FuzzHost::CheckDescriptor() const {
    // Run calls this once, right after creating the instance.
    const ModuleDescriptor* descriptor = m_instance->Descriptor();
    FUZZ_CHECK(descriptor->magic == MAGIC_REVISION_1 || descriptor->magic == MAGIC_REVISION_2);
    FUZZ_CHECK(descriptor->dispatcher && descriptor->process && descriptor->object);
    FUZZ_CHECK(descriptor->fixed_one == 1 && descriptor->reserved_24 == 0);
    FUZZ_CHECK(std::all_of(std::begin(descriptor->reserved_08), std::end(descriptor->reserved_08),
                           [](int32_t w) { return w == 0; }));
    FUZZ_CHECK(std::all_of(std::begin(descriptor->reserved_30), std::end(descriptor->reserved_30),
                           [](uint8_t b) { return b == 0; }));
}

// What the core found: a request the interface does not allow from where it came, or an output
// sample written outside its block. Unwritten samples are no fault here: the fuzz module leaves
// the outputs it duplicates alone.
void FuzzHost::CheckFindings() const {
    // Run calls this after every block and once more after Close.
    FUZZ_CHECK(m_instance->RequestFaultCount() == 0);
    FUZZ_CHECK(m_instance->FaultCount(qxcore::BufferFault::OVERRUN) == 0);
}

void FuzzHost::Run() {
    qxcore::InstanceOptions options;
    // Near 0 on either side, so that many sessions cross the wrap of the 32-bit clock, or
    // anywhere.
    options.start_clock =
        m_data.ConsumeBool()
            ? static_cast<uint32_t>(m_data.ConsumeIntegralInRange<int32_t>(-100000, 100000))
            : m_data.ConsumeIntegral<uint32_t>();
    const uint8_t pin_choice = m_data.ConsumeIntegralInRange<uint8_t>(0, 3);
    // Consumed whatever pin_choice is, so the bytes after it are read the same way in every case.
    const int32_t any_count = m_data.ConsumeIntegral<int32_t>();
    {
        // A separate instance, used only to read how many pins the module describes. It is
        // destroyed at the closing brace, before the session's instance is created.
        const qxcore::Instance counting(&QXModuleEntry, "the fuzzed module");
        m_described = static_cast<int32_t>(counting.Info().pins.size());
    }
    switch (pin_choice) {
    case 0:
        options.host_pin_count = m_described;
        break;
    case 1:
        // The remainder keeps the sign of any_count, so the shift lies in -3..3. For example, 2
        // described pins and any_count -7 give 2 - 3 = -1, clamped to 0.
        options.host_pin_count = std::max(0, m_described + any_count % 4);
        break;
    default:
        options.host_pin_count = std::min(any_count, qxcore::MAX_PINS); // negative counts stay
        break;
    }
    options.block_size = FUZZ_MAX_BLOCK;
    options.buffer_capacity = FUZZ_MAX_BLOCK;
    options.kept_requests = 0; // counted only: the checks need no records
    // The larger of the two counts, so FillInputs visits every pin either side knows. A negative
    // host count yields the described count.
    m_pins = std::max(*options.host_pin_count, m_described);

    m_instance = std::make_unique<qxcore::Instance>(&QXModuleEntry, "the fuzzed module", options);
    // Kept so that AnyBlock can read SampleClock directly from the module.
    m_module = static_cast<QXModule_base*>(m_instance->Descriptor()->object);
    m_revision = m_instance->Info().revision;
    CheckDescriptor();

    // The session ends after FUZZ_MAX_STEPS steps, when the bytes run out, or when Descriptor()
    // yields null.
    for (int32_t step = 0;
         step < FUZZ_MAX_STEPS && m_instance->Descriptor() && m_data.remaining_bytes() > 0;
         ++step) {
        // Eight outcomes. Events and blocks each take two of them, so they come twice as often as
        // the other steps.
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
            // Block sizes range below 0 and far above FUZZ_MAX_BLOCK. AnyBlock still plays at most
            // FUZZ_MAX_BLOCK frames.
            Request(DISPATCH_BLOCK_SIZE, 0, m_data.ConsumeIntegralInRange<int32_t>(-4, 5000));
            Request(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, AnyFloat());
            break;
        }
    }
    Close();
    CheckFindings();
}

void FuzzHost::Open() {
    Request(DISPATCH_OPEN);
    // Open reads the host's clock, so the expected module clock is taken again from the instance.
    m_module_clock = m_instance->Clock();
}

void FuzzHost::Resume() {
    // Resume must answer 0. The module's clock then jumps to the host's, which is read again.
    FUZZ_CHECK(Request(DISPATCH_RESUME) == 0);
    m_module_clock = m_instance->Clock();
}

void FuzzHost::Close() {
    if (m_instance->Descriptor()) {
        // Close must answer 1. m_module is dropped because the module object belongs to the closed
        // instance.
        FUZZ_CHECK(Request(DISPATCH_CLOSE) == 1);
        m_module = nullptr;
    }
}

void FuzzHost::AnyRequest() {
    // Half the time the opcode falls in -2..13, around the defined codes. Otherwise it may be any
    // int.
    const int32_t opcode = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(-2, 13)
                                                : m_data.ConsumeIntegral<int32_t>();
    const int32_t index = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(-2, 9)
                                               : m_data.ConsumeIntegral<int32_t>();
    const int32_t value = m_data.ConsumeIntegral<int32_t>();
    const float opt = AnyFloat();
    // One request in eight carries a null record.
    const bool null_record = m_data.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;

    // These four requests go through the methods that keep m_module_clock and the host's state
    // consistent. An ADD_EVENT with a null record must be refused with 0.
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
        Resume();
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

    // The cast turns negative opcodes into huge values, e.g. -1 becomes 0xFFFFFFFF, so they too
    // must answer 0.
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
        // The answer must be 1 exactly when a record was given and the index is a described pin.
        // On any other answer the record must be unchanged.
        FUZZ_CHECK(answer == (!null_record && index >= 0 && index < m_described ? 1 : 0));
        FUZZ_CHECK(answer == 1 || Untouched(pin));
    }
    if (opcode == DISPATCH_GET_MODULE_PROPERTIES && answer == 0) {
        FUZZ_CHECK(Untouched(module));
    }
    // For every other request the scratch record must come back unchanged. This also holds when
    // null was passed instead, because then scratch was never handed over.
    if (opcode != DISPATCH_GET_PIN_PROPERTIES && opcode != DISPATCH_GET_MODULE_PROPERTIES) {
        FUZZ_CHECK(Untouched(scratch));
    }
}

void FuzzHost::AnyEvent() {
    QxEvent event;
    switch (m_data.ConsumeIntegralInRange<uint8_t>(0, 3)) {
    case 0: // within the next blocks
        // Between 0 and 1024 samples ahead. Unsigned addition wraps past 2^32 just as the clock
        // does.
        event.time_stamp =
            m_instance->Clock() + m_data.ConsumeIntegralInRange<uint32_t>(0, 2 * FUZZ_MAX_BLOCK);
        break;
    case 1: // behind the clock
        // Between 1 and 1000 samples behind the clock, which wraps below 0 if the clock is small.
        event.time_stamp = m_instance->Clock() - m_data.ConsumeIntegralInRange<uint32_t>(1, 1000);
        break;
    default:
        event.time_stamp = m_data.ConsumeIntegral<uint32_t>();
        break;
    }
    static constexpr std::array<int32_t, 3> TYPES = {EVENT_PIN_STATUS, EVENT_DATA,
                                                     EVENT_DELAYED_CALL};
    // Either one of the three known types or any int32_t.
    event.event_type = static_cast<EventType>(
        m_data.ConsumeBool() ? TYPES[m_data.ConsumeIntegralInRange<size_t>(0, TYPES.size() - 1)]
                             : m_data.ConsumeIntegral<int32_t>());
    event.int1 = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(0, 2)
                                      : m_data.ConsumeIntegral<int32_t>();
    event.int2 = m_data.ConsumeIntegral<int32_t>();
    const int32_t pin = m_data.ConsumeBool() ? m_data.ConsumeIntegralInRange<int32_t>(-2, 9)
                                             : m_data.ConsumeIntegral<int32_t>();
    // A pin status event carries its pin index in ptr. Other types get any pointer value.
    event.ptr = event.event_type == EVENT_PIN_STATUS
                    ? reinterpret_cast<void*>(static_cast<intptr_t>(pin))
                    : reinterpret_cast<void*>(m_data.ConsumeIntegral<uintptr_t>());
    // The module must never read the host's link.
    event.next = reinterpret_cast<QxEvent*>(static_cast<uintptr_t>(0x10));
    FUZZ_CHECK(Request(DISPATCH_ADD_EVENT, 0, 0, &event) == 0);
    // The host reuses its record at once: the module must have taken a copy.
    Scribble(event);
}

// Any samples in the inputs the host feeds: the core leaves them as written.
void FuzzHost::FillInputs(int32_t bufferOffset, int32_t sampleFrames) {
    // A negative sampleFrames gives end == bufferOffset, so the per-sample cases write nothing.
    const int32_t end = bufferOffset + std::max(sampleFrames, 0);
    for (int32_t pin = 0; pin < m_pins; ++pin) {
        float* buffer = m_instance->HostFedBuffer(pin);
        if (!buffer) {
            continue;
        }
        switch (m_data.ConsumeIntegralInRange<uint8_t>(0, 3)) {
        case 0:
            // Fills the whole buffer with one value, beyond the block as well.
            std::fill(buffer, buffer + FUZZ_MAX_BLOCK, AnyFloat());
            break;
        case 1:
            // Stops once the bytes run out, leaving the rest of the block as it was.
            for (int32_t i = bufferOffset; i < end && m_data.remaining_bytes() > 0; ++i) {
                buffer[i] = FromBits(m_data.ConsumeIntegral<uint32_t>());
            }
            break;
        case 2:
            for (int32_t i = bufferOffset; i < end; ++i) {
                buffer[i] = AnyFloat();
            }
            break;
        default:
            break; // as the previous block left it
        }
    }
}

void FuzzHost::AnyBlock() {
    int32_t frames;
    int32_t offset;
    // One block in eight has 0 or negative frames. std::min with -1 keeps the drawn value
    // negative.
    if (m_data.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) {
        frames = m_data.ConsumeBool() ? 0 : std::min(m_data.ConsumeIntegral<int32_t>(), -1);
        offset = m_data.ConsumeIntegralInRange<int32_t>(0, FUZZ_MAX_BLOCK - 1);
    } else {
        frames = m_data.ConsumeIntegralInRange<int32_t>(1, FUZZ_MAX_BLOCK);
        // Keeps offset + frames within FUZZ_MAX_BLOCK. For example, 500 frames allow offsets
        // 0..12.
        offset = m_data.ConsumeIntegralInRange<int32_t>(0, FUZZ_MAX_BLOCK - frames);
    }
    if (m_instance->Asleep()) {
        Resume(); // a host calls a sleeping module again only after resuming it
    }
    FillInputs(offset, frames);
    const uint32_t start = m_module_clock;
    if (m_observer) {
        m_observer->BeforeBlock(start, offset, frames);
    }
    if (frames > 0) {
        // RunBlock takes frames first, while ProcessRaw below takes the offset first.
        m_instance->RunBlock(frames, offset);
        // Unsigned addition, so the expected clock wraps with the module's.
        m_module_clock = start + static_cast<uint32_t>(frames);
    } else {
        m_instance->ProcessRaw(offset, frames); // the frame must shrug these off
    }
    // The module's clock must advance by the number of frames and must not move for empty or
    // negative blocks.
    FUZZ_CHECK(m_module->SampleClock() == m_module_clock);
    CheckFindings();
    if (m_observer) {
        m_observer->AfterBlock();
    }
}

// The host stops calling a module that asked to sleep and lets its own clock run on, block by
// skipped block; when it wants the module back it resumes it, and the module's clock jumps to
// the host's.
void FuzzHost::SleepAndResume() {
    // Plays skipped blocks of at most 512 samples while the module stays asleep. For example, 1100
    // gives 512, 512 and 76. A draw of 0 goes straight to Resume.
    for (int32_t left = m_data.ConsumeIntegralInRange<int32_t>(0, 100000);
         left > 0 && m_instance->Asleep(); left -= FUZZ_MAX_BLOCK) {
        m_instance->RunBlock(std::min(left, FUZZ_MAX_BLOCK));
    }
    Resume();
}
