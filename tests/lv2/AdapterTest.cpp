// The LV2 adapter (qx_sdk/lv2/QXLv2Plugin.cpp) as an LV2 host drives it: the probe's bundle
// binary loaded with dlopen, its ports connected to the test's buffers, run in pieces of any
// length. The probe writes on its outputs what the adapter told it (fixtures/Lv2Probe.cpp).
#include "QXInterface.h"
#include "fixtures/Lv2ProbeProtocol.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using namespace lv2probe;

constexpr uint32_t TIMELINE = 8192; // samples of signal and output a test can run through

const LV2_Descriptor* Entry(uint32_t index) {
    static void* library = dlopen(PROBE_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return nullptr;
    }
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    return entry ? entry(index) : nullptr;
}

// One probe instance. Signal and every output are timelines from the first run on; each run
// call gets its ports connected at the current position, so the buffers move between calls as
// a host's may.
class Probe {
public:
    Probe() : m_descriptor(Entry(0)) {
        const LV2_Feature* const features[] = {nullptr};
        m_handle = m_descriptor->instantiate(m_descriptor, 44100.0, PROBE_BUNDLE, features);
        m_descriptor->connect_port(m_handle, PIN_KNOB, &knob);
        m_descriptor->connect_port(m_handle, PIN_CHOICE, &choice);
        signal.assign(TIMELINE, 0.0f);
        for (std::vector<float>& output : m_outputs) {
            output.assign(TIMELINE, -1.0f);
        }
    }
    ~Probe() { m_descriptor->cleanup(m_handle); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    void Activate() { m_descriptor->activate(m_handle); }
    void Deactivate() { m_descriptor->deactivate(m_handle); }

    // Runs `frames` samples in run calls of at most `piece` samples.
    void Run(uint32_t frames, uint32_t piece) {
        ASSERT_LE(m_position + frames, TIMELINE);
        for (const uint32_t end = m_position + frames; m_position < end;) {
            const uint32_t count = std::min(piece, end - m_position);
            m_descriptor->connect_port(m_handle, PIN_SIGNAL, &signal[m_position]);
            for (uint32_t port = PIN_SIGNAL_STATUS; port < PIN_COUNT; ++port) {
                m_descriptor->connect_port(m_handle, port, &m_outputs[port][m_position]);
            }
            m_descriptor->run(m_handle, count);
            m_position += count;
        }
    }

    float Out(Pin pin, uint32_t sample) const { return m_outputs[pin][sample]; }

    // The first sample in [from, to) where `pin` is not `expected`, or `to`.
    uint32_t FirstOther(Pin pin, uint32_t from, uint32_t to, float expected) const {
        const auto& output = m_outputs[pin];
        return static_cast<uint32_t>(
            std::find_if(output.begin() + from, output.begin() + to,
                         [&](float sample) { return sample != expected; }) -
            output.begin());
    }

    float knob = 2.0f;   // volts
    float choice = 1.0f; // entry index
    std::vector<float> signal;

private:
    const LV2_Descriptor* m_descriptor;
    LV2_Handle m_handle = nullptr;
    uint32_t m_position = 0;
    std::array<std::vector<float>, PIN_COUNT> m_outputs;
};

TEST(Lv2Adapter, TheBinaryDescribesTheProbeAlone) {
    ASSERT_NE(Entry(0), nullptr) << dlerror();
    EXPECT_STREQ(Entry(0)->URI, "urn:qx-test:lv2-probe");
    EXPECT_EQ(Entry(1), nullptr);
}

// A control change reaches the module at the first sample of the run call that brings it, in
// the module's scale (volts / 10), and not before.
TEST(Lv2Adapter, AControlChangeIsAnEventAtTheRunCallsFirstSample) {
    Probe probe;
    probe.Activate();
    probe.Run(100, 100);
    probe.knob = -5.0f;
    probe.Run(50, 50);
    EXPECT_EQ(probe.FirstOther(PIN_KNOB_OUT, 0, 100, 0.2f), 100u);
    EXPECT_EQ(probe.FirstOther(PIN_LAST_EVENT, 0, 100, 0.0f), 100u);
    EXPECT_EQ(probe.FirstOther(PIN_KNOB_OUT, 100, 150, -0.5f), 150u);
    EXPECT_EQ(probe.FirstOther(PIN_LAST_EVENT, 100, 150, 100.0f), 150u);
}

// A list control takes the nearest entry, clamped to the list.
TEST(Lv2Adapter, AListControlTakesTheNearestEntryWithinTheList) {
    const struct {
        float port;
        float entry;
    } cases[] = {{0.0f, 0.0f}, {1.4f, 1.0f}, {1.6f, 2.0f}, {-3.0f, 0.0f}, {7.0f, 2.0f}};
    for (const auto& c : cases) {
        Probe probe;
        probe.choice = c.port;
        probe.Activate();
        probe.Run(10, 10);
        EXPECT_EQ(probe.Out(PIN_CHOICE_OUT, 0), c.entry) << "port value " << c.port;
    }
}

// An audio input streams from the first sample that leaves the value it held and is static
// again once it has held one value for 1024 samples, however the host cuts its run calls.
class SignalStatusTest : public testing::TestWithParam<uint32_t> {};

TEST_P(SignalStatusTest, StreamsFromTheFirstChangeAndRestsAfterABlockOfOneValue) {
    Probe probe;
    for (uint32_t i = 300; i < 600; ++i) {
        probe.signal[i] = static_cast<float>(i - 299) * 0.001f;
    }
    std::fill(probe.signal.begin() + 600, probe.signal.begin() + 3000, 0.25f);
    probe.Activate();
    probe.Run(3000, GetParam());

    const uint32_t rests = 600 + 1023; // the 1024th sample of 0.25
    EXPECT_EQ(probe.FirstOther(PIN_SIGNAL_STATUS, 0, 300, PIN_STATIC), 300u);
    EXPECT_EQ(probe.FirstOther(PIN_SIGNAL_STATUS, 300, rests, PIN_STREAMING), rests);
    EXPECT_EQ(probe.FirstOther(PIN_SIGNAL_STATUS, rests, 3000, PIN_STATIC), 3000u);
    EXPECT_EQ(probe.Out(PIN_LAST_EVENT, 299), 0.0f);
    EXPECT_EQ(probe.Out(PIN_LAST_EVENT, 300), 300.0f);
    EXPECT_EQ(probe.Out(PIN_LAST_EVENT, rests), static_cast<float>(rests));
}

INSTANTIATE_TEST_SUITE_P(RunCallLengths, SignalStatusTest, testing::Values(1u, 64u, 1000u, 4096u));

// After a sleep request the module is not processed and its outputs hold their last samples;
// the next input change wakes it at its own clock.
TEST(Lv2Adapter, ASleepingModuleIsSkippedUntilAnInputChanges) {
    Probe probe;
    probe.choice = CHOICE_SLEEP;
    probe.Activate();
    probe.Run(1024, 256);
    EXPECT_EQ(probe.FirstOther(PIN_CALLS, 0, 1024, 1.0f), 1024u);
    EXPECT_EQ(probe.Out(PIN_CLOCK, 255), 255.0f);
    EXPECT_EQ(probe.FirstOther(PIN_CLOCK, 256, 1024, 255.0f), 1024u);

    probe.knob = 1.0f;
    probe.Run(256, 256);
    EXPECT_EQ(probe.Out(PIN_CALLS, 1024), 2.0f);
    EXPECT_EQ(probe.Out(PIN_CLOCK, 1024), 1024.0f);
    EXPECT_EQ(probe.Out(PIN_CLOCK, 1279), 1279.0f);
    EXPECT_EQ(probe.Out(PIN_KNOB_OUT, 1024), 0.1f);
}

TEST(Lv2Adapter, EveryActivationStartsAFreshModuleAtClockZero) {
    Probe probe;
    probe.Activate();
    probe.Run(500, 500);
    probe.Deactivate();
    probe.Activate();
    probe.Run(10, 10);
    EXPECT_EQ(probe.Out(PIN_CLOCK, 500), 0.0f);
    EXPECT_EQ(probe.Out(PIN_CALLS, 500), 1.0f);
    EXPECT_EQ(probe.Out(PIN_LAST_EVENT, 500), 0.0f);
}

// Each module's requests reach its own instance: the one that asks to sleep sleeps, the other
// runs on.
TEST(Lv2Adapter, TwoInstancesAnswerTheirOwnModules) {
    Probe running;
    Probe sleeping;
    sleeping.choice = CHOICE_SLEEP;
    running.Activate();
    sleeping.Activate();
    for (int call = 0; call < 4; ++call) {
        running.Run(64, 64);
        sleeping.Run(64, 64);
    }
    EXPECT_EQ(running.Out(PIN_CALLS, 255), 4.0f);
    EXPECT_EQ(running.Out(PIN_CLOCK, 255), 255.0f);
    EXPECT_EQ(sleeping.Out(PIN_CALLS, 255), 1.0f);
    EXPECT_EQ(sleeping.Out(PIN_CLOCK, 255), 63.0f);
}

} // namespace
