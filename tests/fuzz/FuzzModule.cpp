/*
 * Implements a module whose behaviour is steered by the values it receives, so a fuzzing host can
 * drive the frame through pin descriptions, process-function switches, delayed calls and
 * self-queued event data. Pin status codes, event data and delayed calls all lead into Act, whose
 * low three bits pick an action. Each process function first runs CheckStretch, which compares the
 * stretch with s_expected and refills the budget that Act and Schedule spend.
 * StretchCheck::BeforeBlock fills s_expected and AfterBlock checks it was used up. s_layout, set
 * by SetLayout, shapes every later GetPinProperties answer, and s_module lets the plain revision-1
 * callback reach the live module.
 */
#include "FuzzModule.h"

#include "FuzzCheck.h"
#include "QXModuleEntry.h"

#include <new>

QX_MODULE_ENTRY(FuzzModule)

namespace {

constexpr int32_t PIN_COUNT = 8;
// Index of the "Out" row in GetPinProperties; Open and action 6 send status through this pin.
constexpr int32_t PIN_OUT = 1;
// Events a module may queue for itself between two stretches: bounds a chain of calls that
// each queue the next one at the same sample.
constexpr int32_t QUEUE_BUDGET = 8;

// The defaults describe all eight pins, with variables and without PF_AUTODUPLICATE.
struct Layout {
    int32_t described = PIN_COUNT;
    bool autoduplicate = false;
    bool without_variables = false;
};
// Read on every GetPinProperties call, so a SetLayout call changes the answers that follow it.
Layout s_layout;

// The module being fuzzed and where its next stretch must begin.
FuzzModule* s_module = nullptr;
// Filled by StretchCheck::BeforeBlock and advanced by CheckStretch: offset and clock of the next
// stretch, and frames of the block not yet processed.
struct ExpectedStretch {
    bool in_block = false;
    uint32_t clock = 0;
    int32_t offset = 0;
    int32_t remaining = 0;
} s_expected;

} // namespace

void FuzzModule::SetLayout(uint8_t layout) {
    // Example: layout 0x35 (53) gives 53 % 9 = 8 pins described, and both flag bits 0x10 and 0x20
    // are set.
    s_layout.described = layout % (PIN_COUNT + 1);
    s_layout.autoduplicate = (layout & 0x10) != 0;
    s_layout.without_variables = (layout & 0x20) != 0;
}

FuzzModule::FuzzModule(HostCallback hostCallback) : QXModule_base(hostCallback) {
    // Kept so the static PlainCallback, which receives only an integer, can reach the module.
    s_module = this;
    SetProcessFunction(&FuzzModule::ProcessCopy);
}

FuzzModule::~FuzzModule() {
    // Cleared so a revision-1 callback that runs after the module is gone fails its FUZZ_CHECK
    // rather than using a dead pointer.
    s_module = nullptr;
}

void FuzzModule::Open() {
    QXModule_base::Open();
    if (QXPin* out = GetPin(PIN_OUT)) {
        // Reports the output as streaming from the current clock as soon as the module opens.
        out->TransmitStatus(SampleClock(), PIN_STREAMING);
    }
}

bool FuzzModule::GetModuleProperties(ModuleProperties* properties) {
    properties->name = "Fuzz";
    properties->identifier = "QX fuzz target";
    properties->about_text = "Exercises the frame";
    return true;
}

bool FuzzModule::GetPinProperties(int32_t index, PinProperties* properties) {
    struct Row {
        void* variable;
        PinDirection direction;
        int32_t datatype;
        const char* name;
    };
    const Row rows[PIN_COUNT] = {
        {&m_in, DIR_IN, DT_FLOAT, "In"},
        {&m_out, DIR_OUT, DT_FLOAT, "Out"},
        {&m_choice, DIR_IN, DT_ENUM, "Choice"},
        {&m_switch, DIR_IN, DT_BOOL, "Switch"},
        {&m_count, DIR_IN, DT_INT, "Count"},
        {&m_forwarded, DIR_IN, DT_HOST_VALUE, "Forward"},
        {&m_odd, DIR_IN, 3, "Odd"},
        {&m_tail, DIR_IN, DT_FLOAT, "Tail"},
    };
    // Indices past the described count are refused, so a layout of 0 describes no pin and GetPin
    // may return null in the process functions.
    if (index < 0 || index >= s_layout.described) {
        return false;
    }
    const Row& row = rows[index];
    // Only inputs lose their variable; the output keeps m_out, so ProcessCopy can still write.
    void* variable = s_layout.without_variables && row.direction == DIR_IN ? nullptr : row.variable;
    const bool list = row.datatype == DT_ENUM;
    // Only the last described pin is marked: with 5 pins described, index 4.
    const bool duplicated = s_layout.autoduplicate && index == s_layout.described - 1;
    return DescribePin(properties, variable, row.direction, static_cast<PinDatatype>(row.datatype),
                       row.name, list ? "0" : nullptr, list ? "A,B,C" : nullptr,
                       duplicated ? PF_AUTODUPLICATE : 0);
}

void FuzzModule::CheckStretch(int32_t bufferOffset, int32_t sampleFrames) {
    FUZZ_CHECK(sampleFrames > 0);
    // Checked only inside a block the observer announced; outside one, only the non-empty rule
    // applies.
    if (s_expected.in_block) {
        FUZZ_CHECK(bufferOffset == s_expected.offset);
        FUZZ_CHECK(sampleFrames <= s_expected.remaining);
        FUZZ_CHECK(SampleClock() == s_expected.clock);
        // Example: a block at offset 0 of 16 frames at clock 100, split after 7 frames, leaves
        // offset 7, remaining 9 and clock 107 for the next stretch.
        s_expected.offset += sampleFrames;
        s_expected.remaining -= sampleFrames;
        s_expected.clock += static_cast<uint32_t>(sampleFrames);
    }
    // Each stretch restores the budget, so a chain of self-queued calls at one sample stops after
    // QUEUE_BUDGET links.
    m_budget = QUEUE_BUDGET;
}

void FuzzModule::ProcessCopy(int32_t bufferOffset, int32_t sampleFrames) {
    CheckStretch(bufferOffset, sampleFrames);
    // Read before the output check so the pin value is fetched even when there is no output
    // buffer.
    const float first = GetPin(0) ? GetPin(0)->GetValue() : 0.0f;
    if (!m_out) {
        return;
    }
    for (int32_t i = bufferOffset; i < bufferOffset + sampleFrames; ++i) {
        // With inputs described without variables m_in is null, and the output holds pin 0's
        // current value instead.
        m_out[i] = m_in ? m_in[i] : first;
    }
}

void FuzzModule::ProcessHold(int32_t bufferOffset, int32_t sampleFrames) {
    CheckStretch(bufferOffset, sampleFrames);
    if (m_out) {
        for (int32_t i = bufferOffset; i < bufferOffset + sampleFrames; ++i) {
            m_out[i] = static_cast<float>(m_count) + (m_switch ? 1.0f : 0.0f);
        }
    }
    // Asks the host to sleep whenever m_events is false.
    if (!m_events) {
        CallHost(HOST_REQUEST_SLEEP);
    }
}

void FuzzModule::OnPinStatusChanged(QXPin* pin) {
    FUZZ_CHECK(pin && pin->GetModule() == this);
    // The value is read only to exercise the call; the result is discarded.
    static_cast<void>(pin->GetValue());
#if QX_INTERFACE_REVISION == 2
    static_cast<void>(pin->Query());
    static_cast<void>(pin->TransmitOutput(pin->Status(), m_count));
#endif
    // The status becomes an action code, so its low three bits choose what Act does.
    Act(static_cast<uint32_t>(pin->Status()));
}

void FuzzModule::OnEventData(uint32_t time_stamp, int32_t int1, int16_t value) {
    // The frame must deliver event data exactly at its own time stamp.
    FUZZ_CHECK(time_stamp == SampleClock());
    // The value is widened as unsigned, so a negative value cannot set bits above 16. Example:
    // int1 45 and value 0 give code 45, action 5 with argument 5.
    Act(static_cast<uint32_t>(int1) ^ static_cast<uint16_t>(value));
}

// The low three bits choose what the module does; the rest give it a distance or a code.
void FuzzModule::Act(uint32_t code) {
    // Example: code 4101 has action 4101 & 7 = 5 and argument 512, so action 5 queues data at the
    // current clock (512 % 64 = 0) with int1 512 >> 6 = 8.
    const uint32_t argument = code >> 3;
    const bool may_queue = m_budget > 0;
    switch (code & 7) {
    case 1:
        SetProcessFunction(&FuzzModule::ProcessCopy);
        break;
    case 2:
        SetProcessFunction(&FuzzModule::ProcessHold);
        break;
    case 3:
        if (may_queue) {
            Schedule(SampleClock());
        }
        break;
    case 4:
        if (may_queue) {
            // The distance is kept below two maximal blocks, so some calls land in a later block.
            Schedule(SampleClock() + argument % (2 * FUZZ_MAX_BLOCK));
        }
        break;
    case 5:
        if (may_queue) {
            // Spends the budget here because this action does not go through Schedule; the queued
            // data comes back through OnEventData into Act.
            --m_budget;
            const QxEvent data = {SampleClock() + argument % 64,
                                  EVENT_DATA,
                                  static_cast<int32_t>(argument >> 6),
                                  0,
                                  nullptr,
                                  nullptr};
            AddEvent(&data);
        }
        break;
    case 6:
        if (QXPin* out = GetPin(PIN_OUT)) {
            // Only statuses 0 to 2 are sent; this action costs no budget because it queues
            // nothing.
            out->TransmitStatus(SampleClock(), static_cast<PinStatus>(argument % 3));
        }
        break;
    case 7:
        if (may_queue) {
            Schedule(SampleClock() - 1 - argument % 16); // behind the clock: queued at it
        }
        break;
    default:
        break;
    }
}

void FuzzModule::Schedule(uint32_t time_stamp) {
    // Spent before the allocation, so a failed allocation still uses up one queued call.
    --m_budget;
#if QX_INTERFACE_REVISION == 1
    // The call carries the sample it may run at first: its time stamp, or the clock when that
    // lies behind it (by the frame's distance on the wrapping clock).
    const uint32_t earliest =
        static_cast<int32_t>(time_stamp - SampleClock()) < 0 ? SampleClock() : time_stamp;
    // The call carries earliest, but the event keeps the raw time stamp. Example: clock 100 and
    // stamp 95 give a difference of -5, so earliest is 100.
    DelayedCall* call =
        new (std::nothrow) DelayedCall{static_cast<int32_t>(earliest), &FuzzModule::PlainCallback};
    if (!call) {
        return;
    }
    const QxEvent event = {time_stamp, EVENT_DELAYED_CALL, 0, 0, call, nullptr};
    AddEvent(&event);
#else
    AddDelayedCall(time_stamp, &FuzzModule::DelayedAction);
#endif
}

void FuzzModule::DelayedAction() {
    // Mixes the clock with m_count so the action a delayed call takes depends on when it runs.
    Act(SampleClock() ^ static_cast<uint32_t>(m_count));
}

#if QX_INTERFACE_REVISION == 1
void QX_CALL FuzzModule::PlainCallback(int32_t scheduled) {
    FUZZ_CHECK(s_module);
    // The call must not run before the sample it carries; the signed difference keeps this right
    // across clock wrap.
    FUZZ_CHECK(static_cast<int32_t>(s_module->SampleClock() - static_cast<uint32_t>(scheduled)) >=
               0);
    s_module->Act(static_cast<uint32_t>(scheduled) ^ static_cast<uint32_t>(s_module->m_count));
}
#endif

void FuzzModule::StretchCheck::BeforeBlock(uint32_t clock, int32_t bufferOffset,
                                           int32_t sampleFrames) {
    // A block of zero frames leaves in_block false, so CheckStretch does no position checks for
    // it.
    s_expected = {sampleFrames > 0, clock, bufferOffset, sampleFrames};
}

void FuzzModule::StretchCheck::AfterBlock() {
    // Every frame of the block must have been handed to a stretch before the block ends.
    FUZZ_CHECK(!s_expected.in_block || s_expected.remaining == 0);
    s_expected.in_block = false;
}
