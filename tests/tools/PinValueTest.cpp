// Values set or streamed outside what a pin describes are used, with a warning in volts; floats
// are written as the shortest text that reads back the same.
#include "QxhostRun.h"
#include "scene/JsonNumber.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <random>

namespace qxhost_test {
namespace {

struct SetCase {
    const char* label;
    std::vector<std::string> arguments; // after the clock's file
    const char* warnings;               // standard error, whole
};

std::ostream& operator<<(std::ostream& stream, const SetCase& test) {
    return stream << test.label;
}

// The clock's Cycles input ranges over 1 V to 32 V; its Mode lists Hz and BPM.
const SetCase SET_CASES[] = {
    {"InsideTheRange",
     {"--set", "Cycles=0.1", "--set", "Cycles=3.2@10", "--set", "Mode=BPM", "--stream",
      "Cycles=ramp:0.1:3.2@20"},
     ""},
    {"AboveTheRange",
     {"--set", "Cycles=4"},
     "qxhost: warning: set 'Cycles=4': 4 is 40 V, outside the range of Cycles, 1 V to 32 V; "
     "taken as it is\n"},
    {"BelowTheRangeLater",
     {"--set", "Cycles=0.05@100"},
     "qxhost: warning: set 'Cycles=0.05@100': 0.05 is 0.5 V, outside the range of Cycles, 1 V to "
     "32 V; taken as it is\n"},
    {"PastTheList",
     {"--set", "Mode=2"},
     "qxhost: warning: set 'Mode=2': 2 is not an entry of Mode (0 Hz, 1 BPM); taken as it is\n"},
    {"BeforeTheList",
     {"--set", "Mode=-1", "--set", "Cycles=1.6"},
     "qxhost: warning: set 'Mode=-1': -1 is not an entry of Mode (0 Hz, 1 BPM); taken as it is\n"},
    {"StreamPartlyOutside",
     {"--stream", "Cycles=sine:5:0.5"},
     "qxhost: warning: stream 'Cycles=sine:5:0.5': it runs from -5 V to 5 V, outside the range "
     "of Cycles, 1 V to 32 V; taken as it is\n"},
    {"RampPastTheTop",
     {"--stream", "Cycles=ramp:3:3.3"},
     "qxhost: warning: stream 'Cycles=ramp:3:3.3': it runs from 30 V to 33 V, outside the range "
     "of Cycles, 1 V to 32 V; taken as it is\n"},
    // A pin without a range text takes anything quietly.
    {"NoRangeStated", {"--set", "Freq=1000", "--stream", "Reset=noise"}, ""},
};

class QxhostPinValue : public QxhostTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(QxhostPinValue, OutsideItsRangeOrListIsWarnedAboutAndUsed) {
    const SetCase& test = GetParam();
    std::vector<std::string> command = {"render", ClockFile(), "--frames", "200", "--json"};
    command.insert(command.end(), test.arguments.begin(), test.arguments.end());
    const Outcome outcome = Run(command);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, test.warnings);
    // The render ran with the value: the clock announced its outputs.
    const nlohmann::json summary = nlohmann::json::parse(outcome.out);
    EXPECT_FALSE(summary["modules"][0]["status_messages"].empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, QxhostPinValue, ::testing::ValuesIn(SET_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(QxhostTest, OutOfRangeValueReachesTheModule) {
    // Pan at 1.0 is 10 V, twice the panner's range: the Balanced law then gives the left side
    // 0.5 - 1.0 = -0.5 of the input, which only a pan beyond the range can.
    const Outcome outcome = Run({"render", PannerFile(), "--set", "Audio_In=0.4", "--set", "Pan=1",
                                 "--frames", "10", "-o", "out.wav"});
    EXPECT_EQ(outcome.err, "qxhost: warning: set 'Pan=1': 1 is 10 V, outside the range of Pan "
                           "+/-5, -5 V to 5 V; taken as it is\n");
    EXPECT_LT(ReadWav("out.wav").At(0, 0), 0.0f);
}

TEST_F(QxhostTest, RecordingIsCheckedAgainstTheRangeByItsSamples) {
    // The clock's square wave swings between -5 V and 5 V.
    RunOk({"render", ClockFile(), "--set", "Freq=100", "--frames", "1000", "-o", "clock.wav"});
    const Outcome outcome =
        Run({"render", ClockFile(), "--stream", "Cycles=wav:clock.wav:1", "--frames", "100"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "qxhost: warning: stream 'Cycles=wav:clock.wav:1': it runs from -5 V to "
                           "5 V, outside the range of Cycles, 1 V to 32 V; taken as it is\n");
}

TEST(JsonFloat, WritesTheFloatsShortestText) {
    const std::pair<float, const char*> cases[] = {
        {1.6f, "1.6"},
        {0.1f, "0.1"},
        {-3.3f, "-3.3"},
        {16.0f, "16"},
        {1e-45f, "1e-45"}, // the smallest subnormal
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {0.3f * 3.0f, "0.90000004"},        // shortest is not always short
        {-1.2788415e20f, "-1.2788415e+20"}, // nlohmann writes the nearest double with 17 digits
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(qxcli::DumpJson(qxcli::JsonFloat(value), -1), text) << text;
    }
    // In place among other values, strings that look like the mark's escape left alone.
    nlohmann::ordered_json json;
    json["a"] = {qxcli::JsonFloat(0.5f), "\\u0000#1", qxcli::JsonFloat(2.25f)};
    json["b"] = {{"c", qxcli::JsonFloat(-7.0f)}};
    EXPECT_EQ(qxcli::DumpJson(json, -1), R"({"a":[0.5,"\\u0000#1",2.25],"b":{"c":-7}})");
    EXPECT_EQ(qxcli::DumpJson(json, 2),
              "{\n  \"a\": [\n    0.5,\n    \"\\\\u0000#1\",\n    2.25\n  ],\n"
              "  \"b\": {\n    \"c\": -7\n  }\n}");
}

TEST(JsonFloat, ReadsBackAsTheSameFloatFromItsShortestText) {
    // Floats of every exponent, subnormals included.
    std::mt19937 random(2026);
    std::uniform_int_distribution<uint32_t> bits(0, 0xFF7FFFFFu);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t word = bits(random);
        float value = 0.0f;
        std::memcpy(&value, &word, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = qxcli::DumpJson(qxcli::JsonFloat(value), -1);
        ASSERT_EQ(text, fmt::format("{}", value));
        ASSERT_EQ(nlohmann::json::parse(text).get<float>(), value) << text;
    }
}

} // namespace
} // namespace qxhost_test
