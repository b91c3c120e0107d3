// NewModule as a host sees it: the built plug-in file loaded through the SDK's host library.
#include "qxcore/Host.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t PIN_IN = 0;
constexpr int32_t PIN_LEVEL = 1;
constexpr int32_t PIN_OUT = 2;

struct Case {
    const char* label;
    float in;
    float level;
    float out;
};

const Case CASES[] = {
    {"unity", 0.5f, 1.0f, 0.5f},
    {"half", 0.5f, 0.5f, 0.25f},
    {"negative_input", -0.3f, 1.0f, -0.3f},
    {"silent_level", 0.7f, 0.0f, 0.0f},
};

class NewModuleTest : public testing::TestWithParam<Case> {};

// Static inputs from clock 0: every sample of the block is their product, and Out is announced
// static at clock 0.
TEST_P(NewModuleTest, OutIsInTimesLevel) {
    const Case& c = GetParam();
    qxcore::PluginLibrary library(PLUGIN_FILE);
    qxcore::InstanceOptions options;
    options.block_size = 64;
    qxcore::Instance module(library, options);
    module.Open();
    module.SetValue(PIN_IN, c.in, 0);
    module.SetValue(PIN_LEVEL, c.level, 0);
    module.RunBlock();

    for (int32_t i = 0; i < options.block_size; ++i) {
        ASSERT_FLOAT_EQ(module.Buffer(PIN_OUT)[i], c.out) << "sample " << i;
    }
    ASSERT_FALSE(module.StatusMessages().empty());
    EXPECT_EQ(module.StatusMessages().back().status, PIN_STATIC);
    EXPECT_TRUE(module.Faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NewModuleTest, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
