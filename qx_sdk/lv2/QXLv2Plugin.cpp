// The LV2 face of a module: one host core instance (qxcore::Instance, host/) plays the modular
// host's part for the module, and this file only turns LV2's calls and ports into the core's
// input changes and blocks. Compiled into the module's LV2 binary by qx_add_plugin(... LV2 <uri>)
// with the core (qx::host_core), and QX_LV2_URI, QX_LV2_AUDIO and QX_LV2_CV set from its
// arguments; the port map is QXLv2Ports.h's, the same the bundle's Turtle was written from.
//
// What the host's part is here:
// - Buffers: the core's. Every float pin has a buffer of its own whose address the module gets
//   once; LV2 inputs are read into them and outputs copied out of them around each block. The
//   module never sees a host buffer, so a host that runs in place or moves its buffers between
//   calls changes nothing for it, and a pin's buffer address stays fixed.
// - Blocks: a run call is cut into pieces of at most CHUNK samples, one core block each; CHUNK
//   is also the block size the module is told.
// - Control inputs: a changed port value becomes an input change at the start of the run call
//   that delivers it (a static value, in volts / 10, for a float pin; a list entry, toggle or
//   number for the others), as the modular host sends a changed knob.
// - Audio and CV inputs: their content decides their status. An input streams from the first
//   sample that differs from the value it held, its stream read from the LV2 port, and is static
//   again once it has held one value for CHUNK samples; each change of status is an input change
//   at its sample.
// - Sleep: honoured by the core. After HOST_REQUEST_SLEEP the module's process is skipped, its
//   outputs holding their last samples, until an input change wakes it (request 8) at that block.
// - Every input gets its first change at clock 0 of each activation, as a host announces the
//   inputs of a module it has just opened; each activation gets a fresh module (the frame has
//   no reset request).
//
// The run call allocates nothing and takes no lock: the core checks nothing, keeps no request
// records and has room made for every change one piece can queue, and the streams it calls are
// std::function objects of two pointers, which libstdc++ keeps in place.
#include "QXLv2Ports.h"
#include "qxcore/Host.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" ModuleDescriptor* QX_CALL QXModuleEntry(HostCallback hostCallback);

#if !defined(QX_LV2_URI) || !defined(QX_LV2_AUDIO) || !defined(QX_LV2_CV)
#error "QX_LV2_URI, QX_LV2_AUDIO and QX_LV2_CV come from qx_add_plugin(... LV2 <uri>)"
#endif

namespace {

// Samples per core block, and the module's block size.
constexpr int32_t CHUNK = 1024;

// Input changes one piece can queue per input: a control changes once; an audio or CV input
// twice at most (static at the piece's first sample or after CHUNK equal ones, then streaming,
// or the other way round). Each block delivers all of them.
constexpr size_t CHANGES_PER_INPUT = 2;

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One LV2 port and what the adapter keeps for it.
struct PortState {
    const QXLv2Port* port = nullptr;
    float* connection = nullptr;   // the host's buffer, from connect_port
    bool fed = false;              // inputs: the core takes changes for this pin
    const float* output = nullptr; // outputs: the pin's buffer in the core, null without one
    bool announced = false;        // inputs: the first change of this activation is queued
    float value = 0.0f; // control inputs: the port value last sent; signal inputs: the last sample
    bool streaming = false; // signal inputs: announced as streaming
    int32_t run = 0;        // signal inputs: samples in a row equal to `value`

    float Sample(uint32_t index) const { return connection ? connection[index] : 0.0f; }
};

class Lv2Instance {
public:
    // Not on the audio path: allocates, builds the port map from a module of its own (each
    // activation creates the module it runs, with room for these ports' changes).
    bool Init(double rate) {
        m_rate = static_cast<float>(rate);
        const std::unique_ptr<qxcore::Instance> module = NewModule();
        std::string error;
        if (!QXLv2Describe(module->Descriptor(), QX_LV2_AUDIO, QX_LV2_CV, &m_description, &error)) {
            return false;
        }
        m_ports.resize(m_description.ports.size());
        for (size_t index = 0; index < m_ports.size(); ++index) {
            m_ports[index].port = &m_description.ports[index];
        }
        return true;
    }

    void Connect(uint32_t port, void* data) {
        if (port < m_ports.size()) {
            m_ports[port].connection = static_cast<float*>(data);
        }
    }

    // A fresh module for every activation: the module has no request that resets it.
    void Activate() {
        m_module.reset();
        try {
            m_module = NewModule();
        } catch (const std::exception&) {
            return; // out of memory: the outputs stay silent until the next activation
        }
        m_module->Open();
        for (PortState& state : m_ports) {
            state.announced = false;
            state.streaming = false;
            const int32_t pin = state.port->pin;
            if (state.port->direction == DIR_OUT) {
                // The module asked for every buffer it uses at Open; a pin without one is silent.
                state.output = nullptr;
                try {
                    state.output = m_module->Buffer(pin);
                } catch (const std::invalid_argument&) {
                }
            } else {
                // A float input the module took no buffer for gets no changes, which would
                // make the core allocate one on the audio path.
                state.fed =
                    state.port->datatype != DT_FLOAT || m_module->HostFedBuffer(pin) != nullptr;
            }
        }
    }

    // The audio path: no allocation, lock or I/O here (the frame's request 7 is its own).
    void Run(uint32_t frames) {
        const bool running = m_module != nullptr;
        m_run_clock = running ? m_module->Clock() : 0;
        for (uint32_t offset = 0; offset < frames;) {
            const int32_t count = static_cast<int32_t>(std::min<uint32_t>(frames - offset, CHUNK));
            if (running) {
                RunPiece(offset, count);
            } else {
                for (PortState& state : m_ports) {
                    if (state.port->direction == DIR_OUT && state.connection) {
                        std::fill_n(state.connection + offset, count, 0.0f);
                    }
                }
            }
            offset += static_cast<uint32_t>(count);
        }
    }

private:
    std::unique_ptr<qxcore::Instance> NewModule() const {
        qxcore::InstanceOptions options;
        options.sample_rate = m_rate;
        options.block_size = CHUNK;
        options.checking = qxcore::Checking::OFF;
        options.honour_sleep = true;
        options.kept_requests = 0; // nothing here reads them
        options.change_room = CHANGES_PER_INPUT * m_ports.size();
        return std::make_unique<qxcore::Instance>(&QXModuleEntry, QX_LV2_URI, options);
    }

    // One piece of a run call: the inputs' changes queued, one core block (which skips the
    // module while it sleeps, its outputs holding their last samples), outputs out.
    void RunPiece(uint32_t offset, int32_t count) {
        const uint32_t start = m_module->Clock();
        for (PortState& state : m_ports) {
            if (state.port->direction != DIR_IN || !state.fed) {
                continue;
            }
            if (state.port->kind == LV2_PORT_CONTROL) {
                TakeControl(state, start);
            } else {
                TakeSignal(state, offset, count, start);
            }
        }
        m_module->RunBlock(count);
        for (const PortState& state : m_ports) {
            if (state.port->direction != DIR_OUT || !state.connection) {
                continue;
            }
            if (state.output) {
                std::copy_n(state.output, count, state.connection + offset);
            } else {
                std::fill_n(state.connection + offset, count, 0.0f);
            }
        }
    }

    // A control port: a change at the piece's first sample when its value changed.
    void TakeControl(PortState& state, uint32_t clock) {
        const float value = state.Sample(0);
        if (state.announced && Bits(value) == Bits(state.value)) {
            return;
        }
        state.announced = true;
        state.value = value;
        const QXLv2Port& port = *state.port;
        switch (port.datatype) {
        case DT_FLOAT:
            m_module->SetValue(port.pin, static_cast<float>(value / QX_LV2_VOLTS_PER_UNIT), clock);
            break;
        case DT_BOOL:
            m_module->SetChoice(port.pin, value != 0.0f ? 1 : 0, clock);
            break;
        default: { // DT_ENUM, DT_INT: the nearest whole number, an enum's within its list
            double number = std::isnan(value) ? 0.0 : std::nearbyint(static_cast<double>(value));
            if (port.datatype == DT_ENUM && port.has_range) {
                number = std::clamp(number, port.minimum, port.maximum);
            }
            number = std::clamp(number, -2147483648.0, 2147483647.0);
            m_module->SetChoice(port.pin, static_cast<int32_t>(number), clock);
            break;
        }
        }
    }

    // An audio or CV input: its status decided sample by sample as the header says. While it
    // streams, the core reads its samples from the port; while it is static, the port holds the
    // value the core spreads.
    void TakeSignal(PortState& state, uint32_t offset, int32_t count, uint32_t start) {
        const int32_t pin = state.port->pin;
        int32_t first = 0;
        if (!state.announced) {
            // The activation's first sample: static at its value.
            state.announced = true;
            state.value = state.Sample(offset);
            state.run = 1;
            m_module->SetValue(pin, state.value, start);
            first = 1;
        }
        for (int32_t i = first; i < count; ++i) {
            const float sample = state.Sample(offset + static_cast<uint32_t>(i));
            const uint32_t clock = start + static_cast<uint32_t>(i);
            if (Bits(sample) == Bits(state.value)) {
                if (state.run < CHUNK && ++state.run == CHUNK && state.streaming) {
                    state.streaming = false;
                    m_module->SetValue(pin, sample, clock);
                }
                continue;
            }
            state.value = sample;
            state.run = 1;
            if (!state.streaming) {
                state.streaming = true;
                const PortState* port = &state;
                m_module->SetStream(
                    pin,
                    [this, port](uint32_t at, float* samples, int32_t frames) {
                        if (port->connection) {
                            std::copy_n(port->connection + (at - m_run_clock), frames, samples);
                        } else {
                            std::fill_n(samples, frames, 0.0f);
                        }
                    },
                    clock);
            }
        }
    }

    float m_rate = 44100.0f;
    std::unique_ptr<qxcore::Instance> m_module; // opened at activation; null before
    QXLv2Module m_description;
    std::vector<PortState> m_ports; // in LV2 port order; the streams point into it
    uint32_t m_run_clock = 0;       // the core's clock at every port's sample 0: the run's start
};

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    // A host that is out of memory, or a module that cannot be created, gets no instance.
    try {
        std::unique_ptr<Lv2Instance> instance(new Lv2Instance);
        return instance->Init(rate) ? instance.release() : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    static_cast<Lv2Instance*>(instance)->Connect(port, data);
}

void Activate(LV2_Handle instance) {
    static_cast<Lv2Instance*>(instance)->Activate();
}

void Run(LV2_Handle instance, uint32_t frames) {
    static_cast<Lv2Instance*>(instance)->Run(frames);
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance) {
    delete static_cast<Lv2Instance*>(instance);
}

const void* ExtensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor g_descriptor = {QX_LV2_URI, Instantiate, ConnectPort, Activate,
                                     Run,        Deactivate,  Cleanup,     ExtensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &g_descriptor : nullptr;
}
