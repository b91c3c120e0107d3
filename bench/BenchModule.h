// A small module on the frame for timing the frame itself: an audio input, an audio output and
// an integer control whose status events are what the host sends most. Its process function
// only counts frames, so what is timed is the frame's own work per block and per event.
#pragma once

#include "QXModule_base.h"

class BenchModule : public QXModule_base {
public:
    enum BenchPin : int32_t {
        BENCH_PIN_IN = 0,
        BENCH_PIN_OUT = 1,
        BENCH_PIN_LEVEL = 2,
        BENCH_PIN_COUNT = 3,
    };

    // Opened against a host whose clock stands at 0 and that has the module's three pins.
    BenchModule();

    void OnPinStatusChanged(QXPin* pin) override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;

    int64_t FramesProcessed() const { return m_frames_processed; }
    int64_t StatusChanges() const { return m_status_changes; }

private:
    void CountFrames(int32_t bufferOffset, int32_t sampleFrames);

    float* m_in = nullptr;
    float* m_out = nullptr;
    int32_t m_level = 0;
    int64_t m_frames_processed = 0;
    int64_t m_status_changes = 0;
};
