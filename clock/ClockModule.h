// The clock module: a square clock swinging between +5 V and -5 V and a single-frame 5 V impulse
// once every given number of cycles, at a rate in Hz or in beats per minute. A rising reset
// restarts the cycle and fires the impulse at once. While the rate is zero or negative the
// outputs are announced as one-shot and the module asks the host to stop calling it.
#pragma once

#include "ClockGenerator.h"
#include "QXModule_base.h"

// The clock's pins, numbered as the host sees them.
enum ClockPin : int32_t {
    CLOCK_PIN_FREQ = 0,
    CLOCK_PIN_RESET = 1,
    CLOCK_PIN_CYCLES = 2,
    CLOCK_PIN_CLOCK = 3,
    CLOCK_PIN_IMPULSE = 4,
    CLOCK_PIN_MODE = 5,
};

class ClockModule : public QXModule_base {
public:
    explicit ClockModule(HostCallback hostCallback);

    // Overrides, in the order of the base's slots.
    void OnPinStatusChanged(QXPin* pin) override;
    ~ClockModule() override = default;
    void Open() override;
    bool GetModuleProperties(ModuleProperties* properties) override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;

private:
    // The process functions, selected with SetProcessFunction: the generator alone while the
    // rate runs, and the generator followed by the sleep countdown once it has stopped.
    void ProcessClock(int32_t bufferOffset, int32_t sampleFrames);
    void ProcessClockUntilSleep(int32_t bufferOffset, int32_t sampleFrames);

    float RateFactor() const;
    float InputValue(int32_t pin);
    void TransmitOutputStatus(PinStatus status);

    // Pin variables: the host writes its buffers' addresses into the float pointers.
    float* m_freq = nullptr;        // pin 0 "Freq"
    float* m_reset = nullptr;       // pin 1 "Reset"
    float* m_cycles = nullptr;      // pin 2 "Cycles"
    float* m_clock_out = nullptr;   // pin 3 "Clock"
    float* m_impulse_out = nullptr; // pin 4 "Impulse"
    float m_last_reset = 0.0f;      // Reset at the first frame of the latest processing call
    int16_t m_mode = 0;             // pin 5 "Mode": 0 = Hz, 1 = BPM
    int32_t m_sleep_countdown = 0;  // frames left to process before asking to sleep
    uint32_t m_phase = 0;           // one cycle is 2^32
    // Cycle starts since the last impulse; CLOCK_COUNT_ARMED fires on the next frame.
    uint32_t m_cycle_count = CLOCK_COUNT_ARMED;
    float m_phase_factor = 0.0f; // phase increment per frame for a Freq value of 1.0
};
