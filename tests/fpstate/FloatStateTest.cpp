// Both plug-ins leave the thread's floating-point control state as they found it: the control
// bits of the SSE register MXCSR (rounding, flush-to-zero, denormals-are-zero, exception masks)
// and the x87 control word (precision, rounding, masks). That state is the host's: a module that
// changed it would change the arithmetic of the host and of every module called after it.
//
// Each plug-in file is driven through its whole life under several control states, and the
// state is compared after every call into it: main with the property requests, Open, request 7,
// and blocks that handle events and run every process loop with normal and subnormal inputs.
// The sticky exception flags (MXCSR bits 0 to 5) are left out: arithmetic sets them, and they
// control nothing.
#include "qxcore/Host.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace {

constexpr uint32_t MXCSR_FLAGS = 0x3F;

struct FloatState {
    const char* name;
    uint32_t mxcsr;
    uint16_t x87;
};

bool operator==(const FloatState& a, const FloatState& b) {
    return a.mxcsr == b.mxcsr && a.x87 == b.x87;
}

std::ostream& operator<<(std::ostream& out, const FloatState& state) {
    return out << std::hex << "MXCSR 0x" << state.mxcsr << ", x87 control word 0x" << state.x87
               << std::dec;
}

FloatState Read() {
    FloatState state{"current", _mm_getcsr() & ~MXCSR_FLAGS, 0};
    __asm__ volatile("fnstcw %0" : "=m"(state.x87));
    return state;
}

void Write(const FloatState& state) {
    _mm_setcsr(state.mxcsr);
    __asm__ volatile("fldcw %0" : : "m"(state.x87));
}

// MXCSR: every exception masked (0x1F80), rounding in bits 13-14, flush-to-zero bit 15,
// denormals-are-zero bit 6. x87: every exception masked (0x7F with the reserved bit 6),
// precision in bits 8-9, rounding in bits 10-11.
const FloatState STATES[] = {
    {"NearestFullPrecision", 0x1F80, 0x037F},
    {"DownFlushToZeroSinglePrecision", 0x1F80 | 0x2000 | 0x8000 | 0x0040, 0x007F | 0x0400},
    {"UpDoublePrecision", 0x1F80 | 0x4000, 0x007F | 0x0200 | 0x0800},
    {"TowardZeroDenormalsAreZero", 0x1F80 | 0x6000 | 0x0040, 0x007F | 0x0300 | 0x0C00},
};

struct Plugin {
    const char* name;
    const char* path;
};

const Plugin PLUGINS[] = {{"panner", PANNER_PLUGIN_FILE}, {"clock", CLOCK_PLUGIN_FILE}};

std::ostream& operator<<(std::ostream& out, const Plugin& plugin) {
    return out << plugin.name;
}

class FloatStateTest : public ::testing::TestWithParam<std::tuple<Plugin, FloatState>> {
protected:
    void SetUp() override { m_thread_state = Read(); }
    void TearDown() override { Write(m_thread_state); }

    FloatState m_thread_state{};
};

// A signal that passes through subnormal values every few samples.
void Subnormals(uint32_t clock, float* samples, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t n = clock + static_cast<uint32_t>(i);
        samples[i] = n % 4 == 0 ? 1e-41f : 0.3f * std::sin(0.01f * static_cast<float>(n));
    }
}

int32_t Entries(const qxcore::PinInfo& pin) {
    const std::string list = pin.list_or_range.value_or("");
    return 1 + static_cast<int32_t>(std::count(list.begin(), list.end(), ','));
}

TEST_P(FloatStateTest, PluginLeavesItAsItFoundIt) {
    const Plugin& plugin = std::get<0>(GetParam());
    const FloatState& state = std::get<1>(GetParam());
    qxcore::PluginLibrary library(plugin.path);

    Write(state);
    qxcore::Instance instance(library);
    EXPECT_EQ(Read(), state) << "after main and the property requests";
    instance.Open();
    EXPECT_EQ(Read(), state) << "after Open";

    const auto& pins = instance.Info().pins;
    for (const qxcore::PinInfo& pin : pins) {
        if (pin.direction == DIR_IN && pin.datatype == DT_FLOAT) {
            QxEvent event{instance.Clock() + 3,
                          EVENT_PIN_STATUS,
                          PIN_STATIC,
                          0,
                          reinterpret_cast<void*>(static_cast<intptr_t>(pin.index)),
                          nullptr};
            instance.Dispatch(DISPATCH_ADD_EVENT, 0, 0, &event);
            EXPECT_EQ(Read(), state) << "after request 7 for pin " << pin.index;
        }
    }

    // Each block changes the inputs: every list entry in turn, inputs streaming subnormals or
    // holding values, so that every process loop and status change runs.
    for (int32_t block = 0; block < 12; ++block) {
        const uint32_t at = instance.Clock() + static_cast<uint32_t>(block * 37 % 200);
        for (const qxcore::PinInfo& pin : pins) {
            if (pin.direction != DIR_IN) {
                continue;
            }
            if (pin.datatype == DT_ENUM) {
                instance.SetChoice(pin.index, block % Entries(pin), at);
            } else if (pin.datatype == DT_FLOAT) {
                if ((block + pin.index) % 3 == 0) {
                    instance.SetStream(pin.index, Subnormals, at);
                } else {
                    instance.SetValue(pin.index, block % 2 == 0 ? 0.25f : 1e-40f, at);
                }
            }
        }
        instance.RunBlock(256);
        EXPECT_EQ(Read(), state) << "after block " << block;
    }
    instance.Close();
    EXPECT_EQ(Read(), state) << "after Close";
}

INSTANTIATE_TEST_SUITE_P(ShippedPlugins, FloatStateTest,
                         ::testing::Combine(::testing::ValuesIn(PLUGINS),
                                            ::testing::ValuesIn(STATES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
