// What the host costs on top of the modules: one clock feeding the Audio_In of N panners (Pan
// and Volume static or Pan streaming, Analogue law, 48 kHz), run through the host core exactly
// as `qxhost patch` runs it, held against direct drive of the same plug-in files: the entries
// called with nothing else per block (one shared buffer per constant input, the clock's output
// buffer passed straight to the panners, no checks; a streaming Pan fills each panner's own
// buffer, as its input needs).
//
// The two sides run in alternating rounds, in shuffled order, and each round gives one ratio:
// the reported ratio is the median of those, so a noisy machine moves both sides together.
// Counters: ns per module-block of each side (medians), the ratio and its spread (the lowest
// and highest round), and the heap memory per instance of each side (the module's object, its
// buffers and, for the host, what the host keeps for it).
//
// Direct drive answers the modules' few requests itself: it is this benchmark's fixture, not a
// host.
#include "PairedRounds.h"
#include "qxcore/Host.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float RATE = 48000.0f;
constexpr int32_t PANNER_AUDIO_IN = 0;
constexpr int32_t PANNER_VOLUME = 1;
constexpr int32_t PANNER_PAN = 2;
constexpr int32_t PANNER_LEFT = 3;
constexpr int32_t PANNER_RIGHT = 4;
constexpr int32_t PANNER_MODE = 5;
constexpr int32_t PANNER_ANALOGUE = 2;
constexpr int32_t CLOCK_FREQ = 0;
constexpr int32_t CLOCK_OUT = 3;
constexpr int32_t PINS = 6;
constexpr float FREQ = 0.2f; // 2 Hz
constexpr float VOLUME = 0.8f;
constexpr float PAN = 0.2f;

// A slow sine on the Pan input, the same for every panner.
void PanSignal(uint32_t clock, float* samples, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        samples[i] =
            0.5f * std::sin(0.0001f * static_cast<float>(clock + static_cast<uint32_t>(i)));
    }
}

struct Case {
    int32_t panners;
    int32_t block;
    bool streaming_pan;
    qxcore::Checking checking;
};

// The patch as `qxhost patch` builds it: instances in source order, inputs set at clock 0.
class HostSide {
public:
    HostSide(qxcore::PluginLibrary& clock, qxcore::PluginLibrary& panner, const Case& c) {
        qxcore::InstanceOptions options;
        options.sample_rate = RATE;
        options.block_size = c.block;
        options.checking = c.checking;
        options.kept_requests = 20;
        qxcore::Instance& source = m_patch.Add(clock, options);
        std::vector<qxcore::Instance*> panners;
        for (int32_t i = 0; i < c.panners; ++i) {
            panners.push_back(&m_patch.Add(panner, options));
            m_patch.Connect(source, CLOCK_OUT, *panners.back(), PANNER_AUDIO_IN);
        }
        m_patch.Open();
        source.SetValue(CLOCK_FREQ, FREQ, 0);
        for (qxcore::Instance* instance : panners) {
            instance->SetValue(PANNER_VOLUME, VOLUME, 0);
            if (c.streaming_pan) {
                instance->SetStream(PANNER_PAN, PanSignal, 0);
            } else {
                instance->SetValue(PANNER_PAN, PAN, 0);
            }
            instance->SetChoice(PANNER_MODE, PANNER_ANALOGUE, 0);
        }
    }

    void RunBlock() { m_patch.RunBlock(); }

private:
    qxcore::Patch m_patch;
};

// The entries, called directly. The modules ask for the clock and pin count at Open and for
// the buffer clock when they read an input's value; they ask to sleep only when nothing streams,
// which never happens here.
class DirectSide {
public:
    DirectSide(qxcore::PluginLibrary& clock, qxcore::PluginLibrary& panner, const Case& c)
        : m_block(c.block) {
        const auto buffer = [&] {
            m_buffers.emplace_back(static_cast<size_t>(c.block), 0.0f);
            return m_buffers.back().data();
        };
        float* freq = buffer();
        std::fill_n(freq, c.block, FREQ);
        float* zero = buffer();
        float* clock_out = buffer();
        float* impulse_out = buffer();
        float* volume = buffer();
        std::fill_n(volume, c.block, VOLUME);
        float* pan = buffer();
        std::fill_n(pan, c.block, PAN);

        m_modules.push_back(Create(clock, c, {freq, zero, zero, clock_out, impulse_out}));
        m_streams.push_back(nullptr);
        for (int32_t i = 0; i < c.panners; ++i) {
            // A streaming Pan is each panner's own input, as the host has it.
            float* own_pan = c.streaming_pan ? buffer() : pan;
            m_streams.push_back(c.streaming_pan ? own_pan : nullptr);
            m_modules.push_back(
                Create(panner, c, {clock_out, volume, own_pan, buffer(), buffer()}));
        }
        for (ModuleDescriptor* module : m_modules) {
            module->dispatcher(module, DISPATCH_OPEN, 0, 0, nullptr, 0.0f);
        }
        Event(m_modules[0], CLOCK_FREQ, PIN_STATIC, 0);
        for (size_t i = 1; i < m_modules.size(); ++i) {
            Event(m_modules[i], PANNER_AUDIO_IN, PIN_STREAMING, 0);
            Event(m_modules[i], PANNER_VOLUME, PIN_STATIC, 0);
            Event(m_modules[i], PANNER_PAN, c.streaming_pan ? PIN_STREAMING : PIN_STATIC, 0);
            Event(m_modules[i], PANNER_MODE, PIN_ONE_SHOT, PANNER_ANALOGUE);
        }
    }

    ~DirectSide() {
        for (ModuleDescriptor* module : m_modules) {
            module->dispatcher(module, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
        }
    }

    // Each module's stream is filled just before the module runs, as the host does it.
    void RunBlock() {
        for (size_t i = 0; i < m_modules.size(); ++i) {
            if (m_streams[i]) {
                PanSignal(s_block_start, m_streams[i], m_block);
            }
            m_modules[i]->process(m_modules[i], 0, m_block);
        }
        s_block_start += static_cast<uint32_t>(m_block);
    }

private:
    static intptr_t QX_CALL Answer(ModuleDescriptor*, int32_t opcode, int32_t, int32_t, void*,
                                   float) {
        switch (opcode) {
        case HOST_PIN_COUNT:
            return PINS;
        case HOST_BUFFER_CLOCK:
        case HOST_SAMPLE_CLOCK:
            return static_cast<intptr_t>(s_block_start);
        default:
            return 0;
        }
    }

    static ModuleDescriptor* Create(qxcore::PluginLibrary& library, const Case& c,
                                    const std::vector<float*>& float_pins) {
        ModuleDescriptor* module = library.Entry()(&Answer);
        for (int32_t pin = 0; pin < static_cast<int32_t>(float_pins.size()); ++pin) {
            PinProperties properties = {};
            module->dispatcher(module, DISPATCH_GET_PIN_PROPERTIES, pin, 0, &properties, 0.0f);
            *static_cast<float**>(properties.variable_address) = float_pins[pin];
        }
        module->dispatcher(module, DISPATCH_SAMPLE_RATE, 0, 0, nullptr, RATE);
        module->dispatcher(module, DISPATCH_BLOCK_SIZE, 0, c.block, nullptr, 0.0f);
        return module;
    }

    static void Event(ModuleDescriptor* module, int32_t pin, int32_t status, int32_t value) {
        QxEvent event = {s_block_start,
                         EVENT_PIN_STATUS,
                         status,
                         value,
                         reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                         nullptr};
        module->dispatcher(module, DISPATCH_ADD_EVENT, 0, 0, &event, 0.0f);
    }

    static uint32_t s_block_start; // the clock of the block being run: one side at a time runs
    int32_t m_block;
    std::vector<std::vector<float>> m_buffers;
    std::vector<float*> m_streams; // per module: the buffer a stream fills every block, or null
    std::vector<ModuleDescriptor*> m_modules;
};

uint32_t DirectSide::s_block_start = 0;

void Patch(benchmark::State& state, Case c) {
    qxcore::PluginLibrary clock(QX_BENCH_CLOCK_FILE);
    qxcore::PluginLibrary panner(QX_BENCH_PANNER_FILE);
    const int64_t instances = c.panners + 1;
    const int64_t before_host = HeapBytes();
    HostSide host(clock, panner, c);
    const int64_t host_bytes = HeapBytes() - before_host;
    const int64_t before_direct = HeapBytes();
    DirectSide direct(clock, panner, c);
    const int64_t direct_bytes = HeapBytes() - before_direct;

    // About 2 ms of module work per side and round.
    const int64_t blocks =
        std::max<int64_t>(4, 2'000'000 / (instances * std::max<int32_t>(c.block, 64)));
    const PairedResult result = RunPairedRounds(
        state, [&] { host.RunBlock(); }, [&] { direct.RunBlock(); }, blocks);
    const double module_blocks = static_cast<double>(blocks * instances);
    state.counters["host_ns"] = result.a_seconds * 1e9 / module_blocks;
    state.counters["direct_ns"] = result.b_seconds * 1e9 / module_blocks;
    state.counters["ratio"] = result.ratio;
    state.counters["ratio_low"] = result.ratio_low;
    state.counters["ratio_high"] = result.ratio_high;
    state.counters["host_bytes"] = static_cast<double>(host_bytes) / static_cast<double>(instances);
    state.counters["direct_bytes"] =
        static_cast<double>(direct_bytes) / static_cast<double>(instances);
}

int Register() {
    for (const qxcore::Checking checking : {qxcore::Checking::OFF, qxcore::Checking::FULL}) {
        for (const bool streaming : {false, true}) {
            for (const int32_t block : {64, 1024}) {
                for (const int32_t panners : {1, 100, 1000}) {
                    const std::string name =
                        std::string("Patch/") + (streaming ? "StreamingPan" : "StaticPan") +
                        (checking == qxcore::Checking::FULL ? "Checked" : "") +
                        "/block:" + std::to_string(block) + "/panners:" + std::to_string(panners);
                    benchmark::RegisterBenchmark(name.c_str(), Patch,
                                                 Case{panners, block, streaming, checking})
                        ->Iterations(1)
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    return 0;
}

const int registered = Register();

} // namespace
