#include "ClockModule.h"

#include "QXModuleEntry.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

const char ABOUT_TEXT[] = "Clock v1.3\n"
                          "Written for the QX modules project\n"
                          "Questions and bug reports: the QX modules project's issue tracker\n"
                          "\n"
                          "Quick Help:\n"
                          "Freq - Frequency of the clock cycle\n"
                          "Reset - Resets clock cycle and sends 'Impulse'\n"
                          "Cycles - Number of clock cycles between an 'Impulse'\n"
                          "Clock - Connect to clock input on a sequencer (0V/5V)\n"
                          "Impulse - Single-sample 5V impulse every 'Cycles' cycles";

// Truncates toward zero and keeps the low 32 bits of the 64-bit result, so a negative value
// becomes its two's complement. NaN and magnitudes of 2^63 or more, which have no 64-bit
// value, give 0.
uint32_t TruncateToUint32(double value) {
    constexpr double LIMIT = 9223372036854775808.0; // 2^63
    if (!(std::fabs(value) < LIMIT)) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

// Narrows to float as IEEE rounding does, spelt out for values beyond the float range, whose
// conversion C++ leaves undefined (a sample rate near 0 can produce one).
float NarrowToFloat(double value) {
    // Doubles from FLT_MAX plus half its last place on round to infinity.
    constexpr double OVERFLOW_BOUND = static_cast<double>(FLT_MAX) + 0x1p103;
    if (std::fabs(value) >= OVERFLOW_BOUND) {
        const float infinity = std::numeric_limits<float>::infinity();
        return value > 0.0 ? infinity : -infinity;
    }
    return static_cast<float>(value);
}

} // namespace

ClockModule::ClockModule(HostCallback hostCallback) : QXModule_base(hostCallback) {
    // Until Open the clock stands as Open would leave it: armed, phase 0, the factor of Hz mode
    // at the default sample rate.
    m_phase_factor = RateFactor();
    SetProcessFunction(&ClockModule::ProcessClock);
}

// 2^32 phase steps are one cycle; Freq 1.0 (10 V) stands for 10 Hz in Hz mode and 10 BPM in
// BPM mode, so the divisor 59 x mode + 1 is 1 in Hz mode and 60 in BPM mode.
float ClockModule::RateFactor() const {
    const double factor =
        ((4294967296.0 / m_sample_rate) * 10.0) / (59.0 * static_cast<double>(m_mode) + 1.0);
    return NarrowToFloat(factor);
}

// A pin the host does not have, or one without a buffer, reads 0.0.
float ClockModule::InputValue(int32_t pin) {
    QXPin* p = GetPin(pin);
    return p ? p->GetValue() : 0.0f;
}

void ClockModule::TransmitOutputStatus(PinStatus status) {
    for (int32_t pin : {CLOCK_PIN_CLOCK, CLOCK_PIN_IMPULSE}) {
        if (QXPin* p = GetPin(pin)) {
            p->TransmitStatus(SampleClock(), status);
        }
    }
}

void ClockModule::Open() {
    QXModule_base::Open();
    m_cycle_count = CLOCK_COUNT_ARMED;
    m_phase = 0;
    m_phase_factor = RateFactor();
    TransmitOutputStatus(PIN_ONE_SHOT);
}

void ClockModule::OnPinStatusChanged(QXPin*) {
    // A reset rises when the latest processing call saw it at or below 0 (or NaN).
    if (!(m_last_reset > 0.0f) && InputValue(CLOCK_PIN_RESET) > 0.0f) {
        m_phase = 0;
        m_cycle_count = CLOCK_COUNT_ARMED;
    }
    const PinStatus status = InputValue(CLOCK_PIN_FREQ) > 0.0f ? PIN_STREAMING : PIN_ONE_SHOT;
    QXPin* mode = GetPin(CLOCK_PIN_MODE);
    if (mode && mode->Status() == PIN_ONE_SHOT) {
        m_phase_factor = RateFactor();
    }
    TransmitOutputStatus(status);
    if (status == PIN_ONE_SHOT) {
        m_sleep_countdown = BlockSize();
        SetProcessFunction(&ClockModule::ProcessClockUntilSleep);
    } else {
        SetProcessFunction(&ClockModule::ProcessClock);
    }
}

// Freq, Reset and Cycles are read at the first frame only. An input or output the host left
// without a buffer counts as 0.0 or is not written; the clock runs on either way.
void ClockModule::ProcessClock(int32_t bufferOffset, int32_t sampleFrames) {
    const float freq = m_freq ? m_freq[bufferOffset] : 0.0f;
    const float cycles = m_cycles ? m_cycles[bufferOffset] : 0.0f;
    const uint32_t increment =
        TruncateToUint32(static_cast<double>(freq) * static_cast<double>(m_phase_factor));
    const uint32_t threshold = TruncateToUint32(static_cast<double>(cycles) * 10.0 + 0.5);
    m_last_reset = m_reset ? m_reset[bufferOffset] : 0.0f;

    ClockState state{m_phase, m_cycle_count};
    RenderClock(state, increment, threshold, m_clock_out ? m_clock_out + bufferOffset : nullptr,
                m_impulse_out ? m_impulse_out + bufferOffset : nullptr, sampleFrames);
    m_phase = state.phase;
    m_cycle_count = state.cycle_count;
}

// The countdown is not reloaded here: every later call that finds no event queued asks again.
void ClockModule::ProcessClockUntilSleep(int32_t bufferOffset, int32_t sampleFrames) {
    ProcessClock(bufferOffset, sampleFrames);
    // Stops once at zero or below instead of running on: a host that ignores the requests for
    // 2^31 samples, or a block size near INT32_MIN, would otherwise overflow the counter.
    if (m_sleep_countdown > 0) {
        m_sleep_countdown -= sampleFrames;
    }
    if (m_sleep_countdown > 0 || m_events) {
        return;
    }
    CallHost(HOST_REQUEST_SLEEP);
}

bool ClockModule::GetModuleProperties(ModuleProperties* properties) {
    properties->name = "Clock";
    properties->identifier = "DM Clock";
    properties->about_text = ABOUT_TEXT;
    return true;
}

// Each pin writes only the fields that apply to it; the rest stay as the caller left them.
bool ClockModule::GetPinProperties(int32_t index, PinProperties* properties) {
    switch (index) {
    case CLOCK_PIN_FREQ:
        return DescribePin(properties, &m_freq, DIR_IN, DT_FLOAT, "Freq", "0");
    case CLOCK_PIN_RESET:
        return DescribePin(properties, &m_reset, DIR_IN, DT_FLOAT, "Reset", "0");
    case CLOCK_PIN_CYCLES:
        return DescribePin(properties, &m_cycles, DIR_IN, DT_FLOAT, "Cycles", "16", "32,1,32,1");
    case CLOCK_PIN_CLOCK:
        return DescribePin(properties, &m_clock_out, DIR_OUT, DT_FLOAT, "Clock");
    case CLOCK_PIN_IMPULSE:
        return DescribePin(properties, &m_impulse_out, DIR_OUT, DT_FLOAT, "Impulse");
    case CLOCK_PIN_MODE:
        return DescribePin(properties, &m_mode, DIR_IN, DT_ENUM, "Mode", "0", "Hz,BPM");
    default:
        return false; // negative indices and those past the last pin
    }
}

QX_MODULE_ENTRY(ClockModule)
