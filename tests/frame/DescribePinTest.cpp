// DescribePin: the four fields every pin has are written, each optional field only when given,
// and nothing else in the record changes.
#include "QXModule_base.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The record is filled with this byte before the call, so any field DescribePin leaves alone keeps
// a known pattern to compare against.
constexpr unsigned char SENTINEL = 0xA5;

struct DescribeCase {
    const char* label;
    const char* default_text; // null: not given
    const char* list_or_range;
    int32_t flags; // 0: not given
};

const DescribeCase DESCRIBE_CASES[] = {
    {"NameOnly", nullptr, nullptr, 0},           {"DefaultText", "10.00", nullptr, 0},
    {"ListWithoutDefault", nullptr, "A,B,C", 0}, {"FlagsOnly", nullptr, nullptr, PF_AUTODUPLICATE},
    {"Everything", "0", "5,-5,5,-5", 0x200},
};

class DescribePinTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribePinTest, WritesWhatIsGivenAndLeavesTheRest) {
    const DescribeCase& c = GetParam();
    PinProperties sentinel;
    std::memset(&sentinel, SENTINEL, sizeof sentinel);
    // A copy, so the sentinel stays as the reference for untouched fields.
    PinProperties record = sentinel;
    int16_t variable = 0;

    EXPECT_TRUE(QXModule_base::DescribePin(&record, &variable, DIR_OUT, DT_ENUM, "Pin",
                                           c.default_text, c.list_or_range, c.flags));

    // Address, direction, type and name are written in every case, NameOnly included.
    EXPECT_EQ(record.variable_address, &variable);
    EXPECT_EQ(record.direction, DIR_OUT);
    EXPECT_EQ(record.datatype, DT_ENUM);
    EXPECT_STREQ(record.name, "Pin");
    EXPECT_EQ(record.default_text, c.default_text ? c.default_text : sentinel.default_text);
    EXPECT_EQ(record.list_or_range, c.list_or_range ? c.list_or_range : sentinel.list_or_range);
    // With flags 0 the sentinel is expected back, so 0 counts as not given rather than being
    // written.
    EXPECT_EQ(record.flags, c.flags != 0 ? c.flags : sentinel.flags);
    // reserved is never given, so it must keep the sentinel bytes in every case.
    EXPECT_EQ(record.reserved, sentinel.reserved);
}

INSTANTIATE_TEST_SUITE_P(Frame, DescribePinTest, ::testing::ValuesIn(DESCRIBE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
