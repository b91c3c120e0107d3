// The LV2 face of a module: plays the modular host's part for one module class, so that the
// module runs unchanged in any LV2 host. Compiled into the module's LV2 binary by
// qx_add_plugin(... LV2 <uri>), with QX_LV2_URI, QX_LV2_AUDIO and QX_LV2_CV set from its
// arguments; the port map is QXLv2Ports.h's, the same the bundle's Turtle was written from.
//
// What the host's part is here:
// - Buffers: every float pin gets a buffer of the adapter's own, of CHUNK samples, whose address
//   goes into the pin's variable once; LV2 port buffers are copied in and out around each
//   ProcessBlock. The module never sees a host buffer, so a host that runs in place or moves
//   its buffers between calls changes nothing for it, and a pin's buffer address stays fixed.
// - Blocks: a run call is cut into pieces of at most CHUNK samples, one ProcessBlock each;
//   CHUNK is also the block size the module is told.
// - Control inputs: a changed port value becomes a pin status event at the start of the run
//   call that delivers it (PIN_STATIC with the value in the buffer for a float pin, PIN_ONE_SHOT
//   with the entry or number for the others), as the modular host sends a changed knob.
// - Audio and CV inputs: their content decides their status. An input streams from the first
//   sample that differs from the value it held, and is static again once it has held one value
//   for CHUNK samples; each change of status is an event at its sample.
// - Sleep: after HOST_REQUEST_SLEEP the module's process is skipped, its outputs holding their
//   last samples, until an input changes; then it is resumed (request 8) at that piece.
// - Every input gets its first event at clock 0 of each activation, as a host announces the
//   inputs of a module it has just opened.
#include "QXLv2Ports.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

extern "C" ModuleDescriptor* QX_CALL QXModuleEntry(HostCallback hostCallback);

#if !defined(QX_LV2_URI) || !defined(QX_LV2_AUDIO) || !defined(QX_LV2_CV)
#error "QX_LV2_URI, QX_LV2_AUDIO and QX_LV2_CV come from qx_add_plugin(... LV2 <uri>)"
#endif

namespace {

// Samples per ProcessBlock, the module's block size, and the length of the pin buffers.
constexpr int32_t CHUNK = 1024;

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class Lv2Instance;

// Which instance a host request comes from: the module names only its descriptor. Slots are
// written when a module is created or destroyed (never on the audio path, under the lock) and
// read without a lock: an instance only ever looks for its own descriptor, whose slot no other
// thread changes while its module runs.
namespace registry {
constexpr int SLOTS = 1024;
std::atomic<ModuleDescriptor*> g_keys[SLOTS];
std::atomic<Lv2Instance*> g_values[SLOTS];
std::atomic<int> g_high{0}; // no slot at or above it is in use
std::mutex g_lock;

bool Add(ModuleDescriptor* key, Lv2Instance* value) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (int slot = 0; slot < SLOTS; ++slot) {
        if (!g_keys[slot].load(std::memory_order_relaxed)) {
            g_values[slot].store(value, std::memory_order_relaxed);
            g_keys[slot].store(key, std::memory_order_release);
            g_high.store(std::max(g_high.load(std::memory_order_relaxed), slot + 1),
                         std::memory_order_release);
            return true;
        }
    }
    return false;
}

void Remove(ModuleDescriptor* key) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (int slot = 0; slot < SLOTS; ++slot) {
        if (g_keys[slot].load(std::memory_order_relaxed) == key) {
            g_keys[slot].store(nullptr, std::memory_order_release);
        }
    }
}

Lv2Instance* Find(ModuleDescriptor* key) {
    const int high = g_high.load(std::memory_order_acquire);
    for (int slot = 0; slot < high; ++slot) {
        if (g_keys[slot].load(std::memory_order_acquire) == key) {
            return g_values[slot].load(std::memory_order_relaxed);
        }
    }
    return nullptr;
}
} // namespace registry

// One LV2 port and what the adapter keeps for it.
struct PortState {
    const QXLv2Port* port = nullptr;
    float* connection = nullptr; // the host's buffer, from connect_port
    float* buffer = nullptr;     // float pins: the module's buffer, CHUNK samples
    bool announced = false;      // inputs: the first event of this activation has been sent
    float value = 0.0f;          // control inputs: the port value last sent; signal inputs:
                                 // the last sample
    bool streaming = false;      // signal inputs: announced as streaming
    int32_t run = 0;             // signal inputs: samples in a row equal to `value`
    float held = 0.0f;           // outputs: the last sample, held while the module sleeps
};

class Lv2Instance {
public:
    // Not on the audio path: allocates, builds the port map from a first module.
    bool Init(double rate) {
        m_rate = static_cast<float>(rate);
        if (!CreateModule()) {
            return false;
        }
        std::string error;
        if (!QXLv2Describe(m_module, QX_LV2_AUDIO, QX_LV2_CV, &m_description, &error)) {
            return false;
        }
        m_pin_buffers.assign(static_cast<size_t>(m_description.pin_count), nullptr);
        m_ports.resize(m_description.ports.size());
        size_t float_pins = 0;
        for (const QXLv2Port& port : m_description.ports) {
            float_pins += port.datatype == DT_FLOAT ? 1 : 0;
        }
        m_samples.reset(new float[float_pins * CHUNK]());
        float* next = m_samples.get();
        for (size_t index = 0; index < m_ports.size(); ++index) {
            PortState& state = m_ports[index];
            state.port = &m_description.ports[index];
            if (state.port->datatype == DT_FLOAT) {
                state.buffer = next;
                next += CHUNK;
                m_pin_buffers[static_cast<size_t>(state.port->pin)] = state.buffer;
            }
        }
        ConnectPinVariables();
        return true;
    }

    ~Lv2Instance() { DestroyModule(); }

    void Connect(uint32_t port, void* data) {
        if (port < m_ports.size()) {
            m_ports[port].connection = static_cast<float*>(data);
        }
    }

    // A fresh module for every activation: the module has no request that resets it.
    void Activate() {
        if (m_opened) {
            DestroyModule();
            m_opened = false;
            if (CreateModule()) {
                ConnectPinVariables();
            }
        }
        if (!m_module) {
            return; // out of memory: the outputs stay silent
        }
        m_clock = 0;
        m_asleep = false;
        for (PortState& state : m_ports) {
            state.announced = false;
            state.streaming = false;
            state.held = 0.0f;
        }
        Dispatch(DISPATCH_OPEN);
        m_opened = true;
    }

    // The audio path: no allocation, lock or I/O here (the frame's request 7 is its own).
    void Run(uint32_t frames) {
        for (uint32_t offset = 0; offset < frames;) {
            const int32_t count = static_cast<int32_t>(std::min<uint32_t>(frames - offset, CHUNK));
            if (m_module && m_opened) {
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

    // The module's requests to its host.
    intptr_t Answer(int32_t opcode, int32_t index) {
        switch (opcode) {
        case HOST_SAMPLE_CLOCK:
        case HOST_BUFFER_CLOCK: // every buffer starts at the piece being processed
            return static_cast<intptr_t>(m_clock);
        case HOST_PIN_COUNT:
            return m_description.pin_count;
        case HOST_PIN_BUFFER:
            return index >= 0 && static_cast<size_t>(index) < m_pin_buffers.size()
                       ? reinterpret_cast<intptr_t>(m_pin_buffers[static_cast<size_t>(index)])
                       : 0;
        case HOST_REQUEST_SLEEP:
            m_asleep = true;
            return 0;
        default:
            return 0; // output statuses and the rest: nothing for an LV2 host to do
        }
    }

private:
    static intptr_t QX_CALL HostEntry(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                      int32_t, void*, float) {
        Lv2Instance* instance = registry::Find(descriptor);
        return instance ? instance->Answer(opcode, index) : 0;
    }

    bool CreateModule() {
        m_module = QXModuleEntry(&Lv2Instance::HostEntry);
        if (m_module && !registry::Add(m_module, this)) {
            m_module->dispatcher(m_module, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
            m_module = nullptr;
        }
        if (!m_module) {
            return false;
        }
        Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, m_rate);
        Dispatch(DISPATCH_BLOCK_SIZE, 0, CHUNK);
        return true;
    }

    void DestroyModule() {
        if (m_module) {
            Dispatch(DISPATCH_CLOSE); // the dispatcher deletes the module
            registry::Remove(m_module);
            m_module = nullptr;
        }
    }

    // The host writes its buffers' addresses into the float pins' variables; a revision 2 pin
    // without a variable asks for its buffer with HOST_PIN_BUFFER instead.
    void ConnectPinVariables() {
        for (const PortState& state : m_ports) {
            PinProperties pin{};
            if (state.buffer && Dispatch(DISPATCH_GET_PIN_PROPERTIES, state.port->pin, 0, &pin) &&
                pin.variable_address) {
                *static_cast<float**>(pin.variable_address) = state.buffer;
            }
        }
    }

    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float opt = 0.0f) {
        return m_module->dispatcher(m_module, opcode, index, value, ptr, opt);
    }

    void Queue(const PortState& state, uint32_t clock, PinStatus status, int32_t value) {
        QxEvent event{clock,
                      EVENT_PIN_STATUS,
                      status,
                      value,
                      reinterpret_cast<void*>(static_cast<intptr_t>(state.port->pin)),
                      nullptr};
        Dispatch(DISPATCH_ADD_EVENT, 0, 0, &event);
    }

    // One piece of a run call: inputs in, events queued, the module processed (or its outputs
    // held while it sleeps), outputs out.
    void RunPiece(uint32_t offset, int32_t count) {
        bool changed = false;
        for (PortState& state : m_ports) {
            if (state.port->direction != DIR_IN) {
                continue;
            }
            changed |= state.port->kind == LV2_PORT_CONTROL ? TakeControl(state)
                                                            : TakeSignal(state, offset, count);
        }
        if (changed && m_asleep) {
            m_asleep = false;
            Dispatch(DISPATCH_RESUME);
        }
        // The module may ask for sleep while it processes: this piece's outputs are still its own.
        const bool skipped = m_asleep;
        if (!skipped) {
            m_module->process(m_module, 0, count);
        }
        for (PortState& state : m_ports) {
            if (state.port->direction != DIR_OUT) {
                continue;
            }
            if (!skipped) {
                state.held = state.buffer[count - 1];
            }
            if (state.connection) {
                if (skipped) {
                    std::fill_n(state.connection + offset, count, state.held);
                } else {
                    std::copy_n(state.buffer, count, state.connection + offset);
                }
            }
        }
        m_clock += static_cast<uint32_t>(count);
    }

    // A control port: an event at the piece's first sample when its value changed.
    bool TakeControl(PortState& state) {
        const float value = state.connection ? *state.connection : 0.0f;
        if (state.announced && Bits(value) == Bits(state.value)) {
            return false;
        }
        state.announced = true;
        state.value = value;
        const QXLv2Port& port = *state.port;
        switch (port.datatype) {
        case DT_FLOAT: {
            const float sample = static_cast<float>(value / QX_LV2_VOLTS_PER_UNIT);
            std::fill_n(state.buffer, CHUNK, sample);
            Queue(state, m_clock, PIN_STATIC, 0);
            break;
        }
        case DT_BOOL:
            Queue(state, m_clock, PIN_ONE_SHOT, value != 0.0f ? 1 : 0);
            break;
        default: { // DT_ENUM, DT_INT: the nearest whole number, an enum's within its list
            double number = std::isnan(value) ? 0.0 : std::nearbyint(static_cast<double>(value));
            if (port.datatype == DT_ENUM && port.has_range) {
                number = std::clamp(number, port.minimum, port.maximum);
            }
            number = std::clamp(number, -2147483648.0, 2147483647.0);
            Queue(state, m_clock, PIN_ONE_SHOT, static_cast<int32_t>(number));
            break;
        }
        }
        return true;
    }

    // An audio or CV input: copied into the module's buffer, its status decided sample by
    // sample as the header says.
    bool TakeSignal(PortState& state, uint32_t offset, int32_t count) {
        if (state.connection) {
            std::copy_n(state.connection + offset, count, state.buffer);
        } else {
            std::fill_n(state.buffer, count, 0.0f);
        }
        bool changed = false;
        int32_t first = 0;
        if (!state.announced) {
            state.announced = true;
            state.streaming = false;
            state.value = state.buffer[0];
            state.run = 1;
            Queue(state, m_clock, PIN_STATIC, 0);
            changed = true;
            first = 1;
        }
        for (int32_t i = first; i < count; ++i) {
            const float sample = state.buffer[i];
            if (Bits(sample) == Bits(state.value)) {
                if (state.run < CHUNK && ++state.run == CHUNK && state.streaming) {
                    state.streaming = false;
                    Queue(state, m_clock + static_cast<uint32_t>(i), PIN_STATIC, 0);
                    changed = true;
                }
                continue;
            }
            state.value = sample;
            state.run = 1;
            if (!state.streaming) {
                state.streaming = true;
                Queue(state, m_clock + static_cast<uint32_t>(i), PIN_STREAMING, 0);
                changed = true;
            }
        }
        return changed;
    }

    float m_rate = 44100.0f;
    ModuleDescriptor* m_module = nullptr;
    bool m_opened = false;
    bool m_asleep = false;
    uint32_t m_clock = 0; // the host's clock: the first sample of the piece being processed
    QXLv2Module m_description;
    std::vector<PortState> m_ports;     // in LV2 port order
    std::vector<float*> m_pin_buffers;  // by pin index; null for pins without a buffer
    std::unique_ptr<float[]> m_samples; // every float pin's buffer
};

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    // The only place that allocates; a host that is out of memory gets no instance.
    try {
        std::unique_ptr<Lv2Instance> instance(new Lv2Instance);
        return instance->Init(rate) ? instance.release() : nullptr;
    } catch (const std::bad_alloc&) {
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
