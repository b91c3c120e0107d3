// The stereo panner: a mono audio input, a volume and a pan control, and a left and a right
// output under one of three pan laws (PanLaws.h).
//
// The panner tells the host after every input status change whether its outputs stream, and
// once they have been static for a block's worth of samples with no event pending it asks the
// host to stop calling it.
#pragma once

#include "PanLaws.h"
#include "QXModule_base.h"

// The panner's pins, numbered as the host sees them.
enum PannerPin : int32_t {
    PANNER_PIN_AUDIO_IN = 0,
    PANNER_PIN_VOLUME = 1,
    PANNER_PIN_PAN = 2,
    PANNER_PIN_LEFT = 3,
    PANNER_PIN_RIGHT = 4,
    PANNER_PIN_MODE = 5,
};

// Pin flag the panner sets on its audio input for the host's use; the frame never reads it.
constexpr int32_t PF_AUDIO_INPUT = 0x200;

class Module : public QXModule_base {
public:
    explicit Module(HostCallback hostCallback);

    void OnPinStatusChanged(QXPin* pin) override;
    ~Module() override = default;
    void Open() override;
    bool GetModuleProperties(ModuleProperties* properties) override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;

    // The process function: fills Left and Right at bufferOffset .. bufferOffset + sampleFrames
    // - 1, then runs the sleep countdown.
    virtual void ProcessPan(int32_t bufferOffset, int32_t sampleFrames);

private:
    void RunSleepCountdown(int32_t sampleFrames);

    // Pin variables: the host writes its buffers' addresses into the float pointers.
    float* m_audio_in = nullptr;
    float* m_left = nullptr;
    float* m_right = nullptr;
    float* m_pan = nullptr;
    float* m_volume = nullptr;
    float m_audio_value = 0.0f; // the audio input's value when it last stopped streaming
    int16_t m_mode = pan_laws::PAN_BALANCED;
    int32_t m_sleep_delay = 0;       // the block size at Open
    int32_t m_sleep_countdown = 0;   // samples left before the first sleep request
    int32_t m_countdown_running = 0; // 1 while the outputs were last announced static
    int32_t m_pan_streaming = 0;
    int32_t m_volume_streaming = 0;
    int32_t m_audio_streaming = 0;
    int32_t m_streaming_controls = 0; // non-zero selects the per-sample control loops
};
