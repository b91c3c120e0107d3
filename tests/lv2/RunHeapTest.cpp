// The adapter's run calls make no heap call, from the first one after activation on: every
// change the inputs bring, sleep and wake-up included, goes through the host core inside the
// bundle without allocating. The executable counts every operator new and delete
// (tests/frame/TrackingAllocator.h); the bundle it loads calls the program's operators too.
#include "QXInterface.h"
#include "TrackingAllocator.h"
#include "fixtures/Lv2ProbeProtocol.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <array>
#include <vector>

namespace {

using namespace lv2probe;

TEST(Lv2RunHeap, RunCallsMakeNoHeapCall) {
    void* library = dlopen(PROBE_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);

    constexpr uint32_t LONGEST = 4096; // longer than the adapter's pieces
    std::vector<float> signal(LONGEST, 0.0f);
    std::array<std::vector<float>, PIN_COUNT> outputs;
    float knob = 2.0f;
    float choice = 1.0f;

    const long before_instantiate = tracking_allocator::HeapCalls();
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle handle = descriptor->instantiate(descriptor, 44100.0, PROBE_BUNDLE, features);
    ASSERT_NE(handle, nullptr);
    // The count sees the bundle's own allocations.
    EXPECT_GT(tracking_allocator::HeapCalls(), before_instantiate);
    descriptor->connect_port(handle, PIN_SIGNAL, signal.data());
    descriptor->connect_port(handle, PIN_KNOB, &knob);
    descriptor->connect_port(handle, PIN_CHOICE, &choice);
    for (uint32_t port = PIN_SIGNAL_STATUS; port < PIN_COUNT; ++port) {
        outputs[port].assign(LONGEST, -1.0f);
        descriptor->connect_port(handle, port, outputs[port].data());
    }
    descriptor->activate(handle);

    // Run calls of many lengths, each with a ramp that streams then a value held long enough
    // to rest, a turned knob, and now and then a list entry that puts the probe to sleep.
    const uint32_t lengths[] = {1, 64, 1000, 4096, 300, 2048, 17};
    bool streamed = false;
    const long before = tracking_allocator::HeapCalls();
    for (int round = 0; round < 4; ++round) {
        for (const uint32_t frames : lengths) {
            for (uint32_t i = 0; i < frames; ++i) {
                signal[i] = i < frames / 2 ? static_cast<float>(i) * 0.001f : 0.5f;
            }
            knob = knob == 2.0f ? -3.0f : 2.0f;
            choice = frames == 300 ? static_cast<float>(CHOICE_SLEEP) : 1.0f;
            descriptor->run(handle, frames);
            streamed = streamed || outputs[PIN_SIGNAL_STATUS][frames / 4] == PIN_STREAMING;
        }
    }
    EXPECT_EQ(tracking_allocator::HeapCalls() - before, 0);
    EXPECT_TRUE(streamed) << "the ramps never reached the module";

    descriptor->cleanup(handle);
}

} // namespace
