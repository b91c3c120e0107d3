// The panner module: its descriptions, the output-status rule, the sleep countdown and the choice
// of pan loop for each stretch of samples.
#include "Module.h"

#include "QXModuleEntry.h"

#include <initializer_list>

QX_MODULE_ENTRY(Module)

namespace {

const char MODULE_NAME[] = "DI_Dodera_Ravori";
const char MODULE_IDENTIFIER[] = "VELM_Pan_Lin_Vol_RV2003_PUB";
const char ABOUT_TEXT[] = "VELM PANNER\nVer:1.4_Public\n\nPublic Features:\nLinear Volume\n"
                          "3_Mode Panning\n\n"
                          "Panner of the QX modules project\n"
                          "Built on the QX module frame, interface revision 1\n"
                          "\n"
                          "Pan laws: Balanced, Peak and Analogue\n"
                          "\n"
                          "Maintained by the QX modules project"
                          "\n\nThe use of this module is entirely at your own risk";

} // namespace

Module::Module(HostCallback hostCallback) : QXModule_base(hostCallback) {}

void Module::Open() {
    QXModule_base::Open();
    m_sleep_delay = BlockSize();
    SetProcessFunction(&Module::ProcessPan);
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
    properties->name = MODULE_NAME;
    properties->identifier = MODULE_IDENTIFIER;
    properties->about_text = ABOUT_TEXT;
    return true;
}

// Each pin writes only the fields that apply to it; the rest stay as the caller left them.
bool Module::GetPinProperties(int32_t index, PinProperties* properties) {
    switch (index) {
    case PANNER_PIN_AUDIO_IN:
        return DescribePin(properties, &m_audio_in, DIR_IN, DT_FLOAT, "Audio_In", "0", nullptr,
                           PF_AUDIO_INPUT);
    case PANNER_PIN_VOLUME:
        return DescribePin(properties, &m_volume, DIR_IN, DT_FLOAT, "Volume +/-10", "10.00");
    case PANNER_PIN_PAN:
        return DescribePin(properties, &m_pan, DIR_IN, DT_FLOAT, "Pan +/-5", "0.00", "5,-5,5,-5");
    case PANNER_PIN_LEFT:
        return DescribePin(properties, &m_left, DIR_OUT, DT_FLOAT, "Left");
    case PANNER_PIN_RIGHT:
        return DescribePin(properties, &m_right, DIR_OUT, DT_FLOAT, "Right");
    case PANNER_PIN_MODE:
        return DescribePin(properties, &m_mode, DIR_IN, DT_ENUM, "Mode", "0",
                           "Balanced,Peak,Analogue");
    default:
        return false; // negative indices and those past the last pin
    }
}

// Whatever pin changed, the outputs' status is decided again from all three inputs and sent on
// Left, then Right, at the event's sample; the sleep countdown starts over.
void Module::OnPinStatusChanged(QXPin* pin) {
    // The audio input counts as streaming only with exactly PIN_STREAMING: any other status
    // means a held value, which is read once here. A control counts as streaming with
    // PIN_STREAMING or any status above it, one this frame does not know: the per-sample loops
    // read its buffer at every sample, which is right whatever the host meant.
    const PinStatus status = pin->Status();
    switch (pin->PinIndex()) {
    case PANNER_PIN_AUDIO_IN:
        m_audio_streaming = status == PIN_STREAMING ? 1 : 0;
        if (!m_audio_streaming) {
            m_audio_value = pin->GetValue();
        }
        break;
    case PANNER_PIN_VOLUME:
        m_volume_streaming = status >= PIN_STREAMING ? 1 : 0;
        break;
    case PANNER_PIN_PAN:
        m_pan_streaming = status >= PIN_STREAMING ? 1 : 0;
        break;
    default:
        break; // Mode: the law changes, the streaming flags do not
    }
    m_streaming_controls = m_pan_streaming + m_volume_streaming;

    // A silent static input keeps the outputs static whatever the controls do; otherwise they
    // stream as soon as any input streams.
    PinStatus outputStatus = PIN_STATIC;
    if ((m_audio_streaming || m_audio_value != 0.0f) &&
        m_audio_streaming + m_volume_streaming + m_pan_streaming != 0) {
        outputStatus = PIN_STREAMING;
    }
    for (int32_t output : {PANNER_PIN_LEFT, PANNER_PIN_RIGHT}) {
        if (QXPin* outputPin = GetPin(output)) {
            outputPin->TransmitStatus(SampleClock(), outputStatus);
        }
    }
    m_countdown_running = outputStatus == PIN_STATIC ? 1 : 0;
    m_sleep_countdown = m_sleep_delay;
}

void Module::ProcessPan(int32_t bufferOffset, int32_t sampleFrames) {
    const pan_laws::PanBuffers buffers{m_audio_in + bufferOffset, m_volume + bufferOffset,
                                       m_pan + bufferOffset, m_left + bufferOffset,
                                       m_right + bufferOffset};
    pan_laws::PanStretch(m_mode, m_streaming_controls != 0, buffers, sampleFrames);
    RunSleepCountdown(sampleFrames);
}

// Once the outputs have been static for m_sleep_delay samples, every call that finds no event
// pending asks the host to sleep, until a status change reloads the countdown.
void Module::RunSleepCountdown(int32_t sampleFrames) {
    if (!m_countdown_running) {
        return;
    }
    // Stops at zero or below instead of running on, so a module left awake for hours cannot
    // overflow the counter.
    if (m_sleep_countdown > 0) {
        m_sleep_countdown -= sampleFrames;
    }
    if (m_sleep_countdown <= 0 && !m_events) {
        CallHost(HOST_REQUEST_SLEEP);
    }
}
