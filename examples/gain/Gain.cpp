// A gain: Out = Audio x Gain, sample by sample. The smallest module that streams: it describes
// its pins, tells the host whether its output streams, and multiplies in its process loop.
#include "QXModuleEntry.h"
#include "QXSubnormal.h"

enum GainPin : int32_t { GAIN_PIN_AUDIO = 0, GAIN_PIN_GAIN = 1, GAIN_PIN_OUT = 2 };

class Gain : public QXModule_base {
public:
    explicit Gain(HostCallback hostCallback) : QXModule_base(hostCallback) {}

    void Open() override {
        QXModule_base::Open(); // builds the pin table
        SetProcessFunction(&Gain::Process);
    }

    bool GetModuleProperties(ModuleProperties* properties) override {
        properties->name = "Gain";
        properties->identifier = "QX Example Gain";
        properties->about_text = "Gain\nOut = Audio x Gain";
        return true;
    }

    bool GetPinProperties(int32_t index, PinProperties* properties) override {
        switch (index) {
        case GAIN_PIN_AUDIO:
            return DescribePin(properties, &m_audio, DIR_IN, DT_FLOAT, "Audio", "0");
        case GAIN_PIN_GAIN: // 10 V: unity gain
            return DescribePin(properties, &m_gain, DIR_IN, DT_FLOAT, "Gain", "10");
        case GAIN_PIN_OUT:
            return DescribePin(properties, &m_out, DIR_OUT, DT_FLOAT, "Out");
        default:
            return false; // no such pin: the frame stops counting here
        }
    }

    // The output streams while either input streams, and holds a constant product otherwise.
    void OnPinStatusChanged(QXPin*) override {
        const PinStatus status =
            Streams(GAIN_PIN_AUDIO) || Streams(GAIN_PIN_GAIN) ? PIN_STREAMING : PIN_STATIC;
        if (QXPin* out = GetPin(GAIN_PIN_OUT)) {
            out->TransmitStatus(SampleClock(), status);
        }
    }

    void Process(int32_t bufferOffset, int32_t sampleFrames) {
        const float* audio = m_audio + bufferOffset;
        const float* gain = m_gain + bufferOffset;
        float* out = m_out + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = QXZeroIfSubnormal(audio[i]) * QXZeroIfSubnormal(gain[i]);
        }
    }

private:
    bool Streams(int32_t index) {
        QXPin* pin = GetPin(index);
        return pin && pin->Status() == PIN_STREAMING;
    }

    float* m_audio = nullptr;
    float* m_gain = nullptr;
    float* m_out = nullptr;
};

QX_MODULE_ENTRY(Gain)
