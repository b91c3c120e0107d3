// How the panner describes itself and its pins, and its pin table as the revision 1 frame
// builds it from the host's pin count.
#include "PannerTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace panner_test {
namespace {

using qxcore::Instance;

constexpr unsigned char SENTINEL_BYTE = 0xA5;

// True when every byte of the field still holds the sentinel.
bool Untouched(const void* field, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(field);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != SENTINEL_BYTE) {
            return false;
        }
    }
    return true;
}

template <class Record>
Record SentinelFilled() {
    Record record;
    std::memset(&record, SENTINEL_BYTE, sizeof record);
    return record;
}

TEST(PannerDescription, PresentsInterfaceRevisionOne) {
    Instance panner(PannerLibrary());
    EXPECT_EQ(panner.Info().magic, MAGIC_REVISION_1);
    EXPECT_EQ(panner.Dispatch(DISPATCH_GET_INTERFACE_VERSION), 0);
}

TEST(PannerDescription, NameIdentifierAndAboutTextAreExact) {
    // The record, followed by bytes the module must not write.
    struct {
        ModuleProperties properties;
        unsigned char guard[16];
    } record = SentinelFilled<decltype(record)>();
    Instance panner(PannerLibrary());
    ASSERT_EQ(panner.Dispatch(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &record.properties), 1);
    EXPECT_TRUE(Untouched(record.guard, sizeof record.guard));

    EXPECT_STREQ(record.properties.name, "DI_Dodera_Ravori");
    EXPECT_STREQ(record.properties.identifier, "VELM_Pan_Lin_Vol_RV2003_PUB");

    const std::string about = record.properties.about_text;
    const std::string head = "VELM PANNER\nVer:1.4_Public\n\nPublic Features:\nLinear Volume\n"
                             "3_Mode Panning\n\n";
    const std::string tail = "\n\nThe use of this module is entirely at your own risk";
    ASSERT_GT(about.size(), head.size() + tail.size());
    EXPECT_EQ(about.substr(0, head.size()), head);
    EXPECT_EQ(about.substr(about.size() - tail.size()), tail);

    // Between them, the credit block: two lines, a blank line, one line, a blank line, one line.
    const std::string credits = about.substr(head.size(), about.size() - head.size() - tail.size());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = credits.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(credits.substr(start, end - start));
    }
    lines.push_back(credits.substr(start));
    ASSERT_EQ(lines.size(), 6u) << credits;
    for (size_t line : {0u, 1u, 3u, 5u}) {
        EXPECT_FALSE(lines[line].empty()) << "credit line " << line;
    }
    EXPECT_TRUE(lines[2].empty());
    EXPECT_TRUE(lines[4].empty());
}

// ---------------------------------------------------------------------------------------------
// Pin descriptions, read into a sentinel-filled record: the fields that belong to the pin are
// written, every other field is left as the caller filled it.

struct PinRow {
    int32_t index;
    const char* name;
    PinDirection direction;
    PinDatatype datatype;
    const char* default_text;  // null: the field is not written
    const char* list_or_range; // null: the field is not written
    bool has_flags;
    int32_t flags;
};

const PinRow PIN_ROWS[] = {
    {PANNER_PIN_AUDIO_IN, "Audio_In", DIR_IN, DT_FLOAT, "0", nullptr, true, 0x200},
    {PANNER_PIN_VOLUME, "Volume +/-10", DIR_IN, DT_FLOAT, "10.00", nullptr, false, 0},
    {PANNER_PIN_PAN, "Pan +/-5", DIR_IN, DT_FLOAT, "0.00", "5,-5,5,-5", false, 0},
    {PANNER_PIN_LEFT, "Left", DIR_OUT, DT_FLOAT, nullptr, nullptr, false, 0},
    {PANNER_PIN_RIGHT, "Right", DIR_OUT, DT_FLOAT, nullptr, nullptr, false, 0},
    {PANNER_PIN_MODE, "Mode", DIR_IN, DT_ENUM, "0", "Balanced,Peak,Analogue", false, 0},
};

class PinDescription : public testing::TestWithParam<PinRow> {};

TEST_P(PinDescription, WritesTheRowsFieldsAndNothingElse) {
    const PinRow& row = GetParam();
    Instance panner(PannerLibrary());
    PinProperties record = SentinelFilled<PinProperties>();
    ASSERT_EQ(panner.Dispatch(DISPATCH_GET_PIN_PROPERTIES, row.index, 0, &record), 1);

    EXPECT_NE(record.variable_address, nullptr);
    EXPECT_FALSE(Untouched(&record.variable_address, sizeof record.variable_address));
    EXPECT_EQ(record.direction, row.direction);
    EXPECT_EQ(record.datatype, row.datatype);
    EXPECT_STREQ(record.name, row.name);
    if (row.default_text) {
        EXPECT_STREQ(record.default_text, row.default_text);
    } else {
        EXPECT_TRUE(Untouched(&record.default_text, sizeof record.default_text));
    }
    if (row.list_or_range) {
        EXPECT_STREQ(record.list_or_range, row.list_or_range);
    } else {
        EXPECT_TRUE(Untouched(&record.list_or_range, sizeof record.list_or_range));
    }
    if (row.has_flags) {
        EXPECT_EQ(record.flags, row.flags);
    } else {
        EXPECT_TRUE(Untouched(&record.flags, sizeof record.flags));
    }
    EXPECT_TRUE(Untouched(&record.reserved, sizeof record.reserved));

    // Asked again, the module gives the same description.
    PinProperties again = SentinelFilled<PinProperties>();
    ASSERT_EQ(panner.Dispatch(DISPATCH_GET_PIN_PROPERTIES, row.index, 0, &again), 1);
    EXPECT_EQ(std::memcmp(&record, &again, sizeof record), 0);
}

INSTANTIATE_TEST_SUITE_P(Panner, PinDescription, testing::ValuesIn(PIN_ROWS),
                         [](const testing::TestParamInfo<PinRow>& info) {
                             std::string name = info.param.name;
                             name = name.substr(0, name.find(' '));
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

TEST(PannerPins, EachPinHasItsOwnVariable) {
    Instance panner(PannerLibrary());
    ASSERT_EQ(panner.Info().pins.size(), 6u);
    std::set<void*> variables;
    for (const qxcore::PinInfo& pin : panner.Info().pins) {
        variables.insert(pin.variable_address);
    }
    EXPECT_EQ(variables.size(), 6u);
    EXPECT_EQ(variables.count(nullptr), 0u);
}

class PinPastTheLast : public testing::TestWithParam<int32_t> {};

TEST_P(PinPastTheLast, IsRefusedWithTheRecordUntouched) {
    Instance panner(PannerLibrary());
    PinProperties record = SentinelFilled<PinProperties>();
    EXPECT_EQ(panner.Dispatch(DISPATCH_GET_PIN_PROPERTIES, GetParam(), 0, &record), 0);
    EXPECT_TRUE(Untouched(&record, sizeof record));
}

INSTANTIATE_TEST_SUITE_P(Panner, PinPastTheLast,
                         testing::Values(6, -1, 7, 1000, INT32_MAX, INT32_MIN),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             const int32_t index = info.param;
                             return index < 0 ? "Minus" + std::to_string(-(index + 1)) + "Plus1"
                                              : std::to_string(index);
                         });

// ---------------------------------------------------------------------------------------------
// The revision 1 pin table: as large as the host's pin count when that exceeds the six
// described pins, with the extra pins aliasing the last one, Mode. A list choice on any of them
// switches the law exactly as one on pin 5 does; with fewer host pins all six still work.

struct AliasCase {
    int32_t host_pin_count;
    int32_t mode_pin;
};

class ModeAlias : public testing::TestWithParam<AliasCase> {};

TEST_P(ModeAlias, ListChoiceSwitchesTheLawAtItsSample) {
    const AliasCase& alias = GetParam();
    constexpr int32_t block = 64;
    constexpr uint32_t change = 10;
    auto panner = OpenPanner(block, alias.host_pin_count);
    panner->SetStream(PANNER_PIN_AUDIO_IN, TestAudioSignal(), 0);
    panner->SetValue(PANNER_PIN_VOLUME, 1.0f, 0);
    panner->SetValue(PANNER_PIN_PAN, 0.25f, 0);
    panner->SetChoice(alias.mode_pin, PAN_PEAK, change);
    panner->RunBlock();

    for (int32_t n = 0; n < block; ++n) {
        const uint32_t clock = static_cast<uint32_t>(n);
        const int32_t mode = clock < change ? PAN_BALANCED : PAN_PEAK;
        const StereoSample expected = FloatWithStaticGains(mode, TestAudio(clock), 1.0f, 0.25f);
        ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_LEFT)[n], expected.left)) << n;
        ASSERT_TRUE(SameBits(panner->Buffer(PANNER_PIN_RIGHT)[n], expected.right)) << n;
    }
    // The change reaches the module as a Mode change: the status goes out again on the outputs.
    const std::vector<qxcore::StatusMessage> messages = panner->StatusMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].pin, PANNER_PIN_LEFT);
    EXPECT_EQ(messages.back().pin, PANNER_PIN_RIGHT);
    EXPECT_EQ(messages.back().clock, change);
}

INSTANTIATE_TEST_SUITE_P(Panner, ModeAlias,
                         testing::Values(AliasCase{8, 7}, AliasCase{8, 6}, AliasCase{8, 5},
                                         AliasCase{6, 5}, AliasCase{3, 5}),
                         [](const testing::TestParamInfo<AliasCase>& info) {
                             return "HostPins" + std::to_string(info.param.host_pin_count) +
                                    "_Pin" + std::to_string(info.param.mode_pin);
                         });

} // namespace
} // namespace panner_test
