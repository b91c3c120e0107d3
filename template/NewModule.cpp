// NewModule: Out = In x Level, sample by sample. Replace the pins and the process loop with the
// module's own.
#include "QXModuleEntry.h"
#include "QXSubnormal.h"

class NewModule : public QXModule_base {
public:
    // The pins, numbered as the host sees them.
    enum Pin : int32_t { PIN_IN = 0, PIN_LEVEL = 1, PIN_OUT = 2 };

    explicit NewModule(HostCallback hostCallback) : QXModule_base(hostCallback) {}

    bool GetModuleProperties(ModuleProperties* properties) override {
        properties->name = "NewModule";
        properties->identifier = "NewModule"; // tells this kind of module apart from every other
        properties->about_text = "NewModule\nOut = In x Level";
        return true;
    }

    // Texts are in volts, where 1.0 in a buffer stands for 10 V: Level starts at 10 V, unity.
    bool GetPinProperties(int32_t index, PinProperties* properties) override {
        switch (index) {
        case PIN_IN:
            return DescribePin(properties, &m_in, DIR_IN, DT_FLOAT, "In", "0");
        case PIN_LEVEL:
            return DescribePin(properties, &m_level, DIR_IN, DT_FLOAT, "Level", "10", "10,0,10,0");
        case PIN_OUT:
            return DescribePin(properties, &m_out, DIR_OUT, DT_FLOAT, "Out");
        default:
            return false; // past the last pin: the frame stops counting here
        }
    }

    void Open() override {
        QXModule_base::Open(); // builds the pin table
        SetProcessFunction(&NewModule::Process);
    }

    // Out streams while an input streams, and holds a constant product otherwise.
    void OnPinStatusChanged(QXPin*) override {
        const PinStatus status = Streams(PIN_IN) || Streams(PIN_LEVEL) ? PIN_STREAMING : PIN_STATIC;
        if (QXPin* out = GetPin(PIN_OUT)) {
            out->TransmitStatus(SampleClock(), status);
        }
    }

private:
    // On the audio path: no allocation, no lock, no I/O. Subnormal samples read as zeros: a
    // multiplication with one is about a hundred times slower (QXSubnormal.h).
    void Process(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = bufferOffset; i < bufferOffset + sampleFrames; ++i) {
            m_out[i] = QXZeroIfSubnormal(m_in[i]) * QXZeroIfSubnormal(m_level[i]);
        }
    }

    bool Streams(int32_t index) {
        QXPin* pin = GetPin(index);
        return pin && pin->Status() == PIN_STREAMING;
    }

    // The host writes its buffers' addresses into these.
    float* m_in = nullptr;
    float* m_level = nullptr;
    float* m_out = nullptr;
};

QX_MODULE_ENTRY(NewModule)
