// The host's answer to each request a module sends, and what it records.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace qxcore;
using hosttest::Ask;
using hosttest::LastEcho;

// A revision-2 probe with 7 host pins (pins 5 and 6 duplicate Extra), opened, one block of 16
// run: each question arrives 4 samples into the next block, the first one starting at 16.
class HostAnswerTest : public testing::Test {
protected:
    // Leaves the clock at 16, so each question lands in a block that starts at 16 or later.
    void SetUp() override {
        m_instance.Open();
        m_instance.RunBlock();
    }

    // Asks the probe `code` about `pin` inside the next block; returns the host's answer.
    intptr_t AnswerTo(int32_t code, int32_t pin) {
        // The block the question falls in, and the clock the host records for its answer.
        const uint32_t block_start = m_instance.Clock();
        Ask(m_instance, block_start + 4, code, pin);
        m_instance.RunBlock();
        const auto echo = LastEcho(m_instance, code);
        EXPECT_TRUE(echo) << "the probe did not echo " << code;
        // A missing echo has already failed the test; -1 only lets it go on.
        if (!echo) {
            return -1;
        }
        // The host records its block start, not the sample the question was asked at.
        EXPECT_EQ(echo->host_clock, block_start);
        return echo->ptr;
    }

    PluginLibrary m_library{HOST_PROBE_REV2_FILE};
    Instance m_instance{m_library, hosttest::SmallBlocks(7)};
};

TEST_F(HostAnswerTest, SampleClockIsTheBlockStart) {
    // 16 because SetUp ran exactly one block of 16.
    EXPECT_EQ(AnswerTo(HOST_SAMPLE_CLOCK, 0), 16);
}

TEST_F(HostAnswerTest, PinCountIsTheConfiguredOne) {
    EXPECT_EQ(AnswerTo(HOST_PIN_COUNT, 0), 7);
}

TEST_F(HostAnswerTest, BufferClockIsTheStartOfTheCurrentBuffer) {
    EXPECT_EQ(AnswerTo(HOST_BUFFER_CLOCK, probe::PIN_IN), 16);
}

TEST_F(HostAnswerTest, PinBufferIsTheHostsBufferOfThatIndex) {
    EXPECT_EQ(AnswerTo(HOST_PIN_BUFFER, probe::PIN_IN),
              reinterpret_cast<intptr_t>(m_instance.Buffer(probe::PIN_IN)));
    EXPECT_EQ(AnswerTo(HOST_PIN_BUFFER, 6), reinterpret_cast<intptr_t>(m_instance.Buffer(6)));
    // Duplicated pins 5 and 6 each have a buffer of their own.
    EXPECT_NE(m_instance.Buffer(5), m_instance.Buffer(6));
}

TEST_F(HostAnswerTest, PinBufferPastTheHostsPinsIsNull) {
    // The host has pins 0 to 6, so 7 lies just past them and -1 before them; both answer null.
    EXPECT_EQ(AnswerTo(HOST_PIN_BUFFER, 7), 0);
    EXPECT_EQ(AnswerTo(HOST_PIN_BUFFER, -1), 0);
}

TEST_F(HostAnswerTest, QueryOfAnUnpatchedPinIsFalse) {
    EXPECT_EQ(AnswerTo(HOST_PIN_QUERY, probe::PIN_IN), 0);
}

TEST_F(HostAnswerTest, ValuesReadThroughBufferAndClockAnswers) {
    // GetValue combines HOST_BUFFER_CLOCK with the buffer: the sample at the question's clock.
    m_instance.SetValue(probe::PIN_IN, 0.75f, 40);
    m_instance.SetValue(6, -0.5f, 36);
    Ask(m_instance, 39, probe::CODE_READ_VALUE, probe::PIN_IN);
    m_instance.RunBlock();
    EXPECT_EQ(hosttest::FloatFromBits(LastEcho(m_instance, probe::CODE_READ_VALUE)->ptr), 0.0f);
    Ask(m_instance, 40, probe::CODE_READ_VALUE, probe::PIN_IN);
    m_instance.RunBlock();
    EXPECT_EQ(hosttest::FloatFromBits(LastEcho(m_instance, probe::CODE_READ_VALUE)->ptr), 0.75f);
    Ask(m_instance, 50, probe::CODE_READ_VALUE, 6);
    m_instance.RunBlock();
    EXPECT_EQ(hosttest::FloatFromBits(LastEcho(m_instance, probe::CODE_READ_VALUE)->ptr), -0.5f);
}

TEST_F(HostAnswerTest, SleepRequestIsRecordedAndTakenUp) {
    // The answer is 0, but the request is counted and the instance goes to sleep.
    EXPECT_EQ(AnswerTo(HOST_REQUEST_SLEEP, 0), 0);
    EXPECT_EQ(m_instance.SleepRequests(), 1);
    EXPECT_TRUE(m_instance.Asleep());
}

TEST_F(HostAnswerTest, StatusIsRecordedWithTheClockFromThePointerArgument) {
    // The probe sends PIN_STATIC on its output at 21; that clock travels in the pointer argument,
    // while host_clock stays the block start, 16.
    m_instance.SetValue(probe::PIN_IN, 0.5f, 21);
    m_instance.RunBlock();
    EXPECT_EQ(m_instance.StatusMessages(),
              (std::vector<StatusMessage>{{probe::PIN_OUT, PIN_STATIC, 21}}));
    const HostRequest& request = m_instance.Requests().back();
    EXPECT_EQ(request.opcode, HOST_PIN_STATUS);
    EXPECT_EQ(request.ptr, 21);
    EXPECT_EQ(request.host_clock, 16u);
}

TEST_F(HostAnswerTest, HostValueIsRecorded) {
    // The probe passes the choice on as a host value, recorded with its pin index and the value 9.
    m_instance.SetChoice(probe::PIN_VALUE, 9, 18);
    m_instance.RunBlock();
    const HostRequest& request = m_instance.Requests().back();
    EXPECT_EQ(request.opcode, HOST_PIN_VALUE);
    EXPECT_EQ(request.index, probe::PIN_VALUE);
    EXPECT_EQ(request.value, 9);
    EXPECT_EQ(request.host_clock, 16u);
}

// A bounded record keeps the first requests of each opcode, at most KEPT_RECORDS in all, in the
// room made before the first block: a chatty run neither grows it nor moves it.
struct RecordBound {
    const char* name;
    size_t kept_requests;
    // Example: with 10 kept, 10 sample-clock, 10 pin-count and 10 echo requests, plus Open's
    // single pin-buffer request, give 31.
    size_t records; // Open's three requests, then the first questions and their echoes
};

void PrintTo(const RecordBound& param, std::ostream* out) {
    *out << param.name;
}

class RecordBoundTest : public testing::TestWithParam<RecordBound> {};

TEST_P(RecordBoundTest, RecordsStayInTheRoomMadeBeforeTheFirstBlock) {
    PluginLibrary library(HOST_PROBE_REV2_FILE);
    InstanceOptions options = hosttest::SmallBlocks();
    options.kept_requests = GetParam().kept_requests;
    Instance instance(library, options);
    instance.Open();
    // Taken after Open, so any growth or move of the record during the blocks would change it.
    const HostRequest* room = instance.Requests().data();
    for (int block = 0; block < 8; ++block) {
        const uint32_t start = instance.Clock();
        for (uint32_t i = 0; i < 16; ++i) {
            // Sixteen questions per block, alternating between two opcodes, over 8 blocks make 128
            // questions.
            Ask(instance, start + i, i % 2 ? HOST_SAMPLE_CLOCK : HOST_PIN_COUNT);
        }
        instance.RunBlock();
    }

    // Echoes are counted even when they are not kept.
    EXPECT_EQ(instance.RequestCount(HOST_PIN_OUTPUT), 128); // every question echoed, counted
    EXPECT_EQ(instance.Requests().size(), GetParam().records);
    EXPECT_EQ(instance.Requests().data(), room);
    std::map<int32_t, size_t> kept;
    for (const HostRequest& request : instance.Requests()) {
        ++kept[request.opcode];
    }
    for (const auto& [opcode, count] : kept) {
        EXPECT_LE(count, GetParam().kept_requests) << "opcode " << opcode;
    }
}

// With 40 of each, 121 records would be asked for, so the record stops at its room of
// KEPT_RECORDS.
INSTANTIATE_TEST_SUITE_P(Bounds, RecordBoundTest,
                         testing::Values(RecordBound{"NoneKept", 0, 0},
                                         RecordBound{"TenOfEachOpcode", 10, 31},
                                         RecordBound{"FortyOfEachFillTheRoom", 40, KEPT_RECORDS}));

struct OpenRecord {
    const char* name;
    const char* file;
    // The host pin count passed to SmallBlocks; empty for its default.
    std::optional<int32_t> host_pin_count;
    std::vector<std::pair<int32_t, int32_t>> requests; // opcode and index, in order
};

void PrintTo(const OpenRecord& param, std::ostream* out) {
    *out << param.name;
}

class OpenRecordTest : public testing::TestWithParam<OpenRecord> {};

TEST_P(OpenRecordTest, RecordsEveryRequestOfOpenInOrder) {
    PluginLibrary library(GetParam().file);
    Instance instance(library, hosttest::SmallBlocks(GetParam().host_pin_count));
    // Two blocks run before Open, so every request of Open is recorded at host clock 32.
    instance.RunBlock();
    instance.RunBlock();
    instance.Open();

    std::vector<std::pair<int32_t, int32_t>> requests;
    for (const HostRequest& request : instance.Requests()) {
        requests.emplace_back(request.opcode, request.index);
        EXPECT_EQ(request.host_clock, 32u);
    }
    // Revision 2 also asks for Extra's buffer, and with 7 host pins also for the buffers of its
    // duplicates 5 and 6.
    EXPECT_EQ(requests, GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Revisions, OpenRecordTest,
                         testing::Values(OpenRecord{"Revision1",
                                                    HOST_PROBE_REV1_FILE,
                                                    {},
                                                    {{HOST_SAMPLE_CLOCK, 0}, {HOST_PIN_COUNT, 0}}},
                                         OpenRecord{"Revision2",
                                                    HOST_PROBE_REV2_FILE,
                                                    {},
                                                    {{HOST_SAMPLE_CLOCK, 0},
                                                     {HOST_PIN_COUNT, 0},
                                                     {HOST_PIN_BUFFER, probe::PIN_EXTRA}}},
                                         OpenRecord{"Revision2Duplicating",
                                                    HOST_PROBE_REV2_FILE,
                                                    7,
                                                    {{HOST_SAMPLE_CLOCK, 0},
                                                     {HOST_PIN_COUNT, 0},
                                                     {HOST_PIN_BUFFER, probe::PIN_EXTRA},
                                                     {HOST_PIN_BUFFER, 5},
                                                     {HOST_PIN_BUFFER, 6}}}),
                         [](const testing::TestParamInfo<OpenRecord>& info) {
                             return info.param.name;
                         });

struct DefaultPinCount {
    const char* name;
    const char* file;
    int32_t pins;
};

void PrintTo(const DefaultPinCount& param, std::ostream* out) {
    *out << param.name;
}

class DefaultPinCountTest : public testing::TestWithParam<DefaultPinCount> {};

TEST_P(DefaultPinCountTest, IsTheNumberOfDescribedPins) {
    PluginLibrary library(GetParam().file);
    // No options, so the host takes its pin count from the pins the module describes.
    Instance instance(library);
    instance.Open();
    Ask(instance, 0, HOST_PIN_COUNT);
    instance.RunBlock();
    EXPECT_EQ(LastEcho(instance, HOST_PIN_COUNT)->ptr, GetParam().pins);
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, DefaultPinCountTest,
    testing::Values(DefaultPinCount{"Revision1", HOST_PROBE_REV1_FILE, probe::PIN_COUNT_REVISION_1},
                    DefaultPinCount{"Revision2", HOST_PROBE_REV2_FILE,
                                    probe::PIN_COUNT_REVISION_2}),
    [](const testing::TestParamInfo<DefaultPinCount>& info) { return info.param.name; });

} // namespace

// With checking on, a request from a call that never sends it, with an unnamed argument set, or
// unknown to the module's revision is reported (and still answered); the probe sends what it is
// asked to from the process entry, while an event is handled.
struct RuleCase {
    const char* name;
    const char* file;
    int32_t opcode;
    int32_t index;
    // When set, the kind of the first fault reported for the request.
    std::optional<RequestFault::Kind> fault; // none: the request keeps the rules
};

void PrintTo(const RuleCase& param, std::ostream* out) {
    *out << param.name;
}

class RequestRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(RequestRuleTest, ReportsTheFirstBrokenRule) {
    PluginLibrary library(GetParam().file);
    Instance instance(library, hosttest::SmallBlocks());
    instance.Open();
    instance.SetValue(probe::PIN_IN, 0.5f, 0);
    instance.RunBlock();
    // The open and the first block, with its change at sample 0, must keep every rule, so any
    // fault later is the question's.
    ASSERT_EQ(instance.RequestFaultCount(), 0) << "opening and running the probe broke a rule";

    Ask(instance, instance.Clock() + 3, GetParam().opcode, GetParam().index);
    instance.RunBlock();
    ASSERT_TRUE(LastEcho(instance, GetParam().opcode)) << "the request was not answered";
    if (!GetParam().fault) {
        EXPECT_EQ(instance.RequestFaultCount(), 0);
        return;
    }
    // The first fault is the request's; a revision-1 probe's echo (HOST_PIN_OUTPUT) follows it.
    ASSERT_EQ(instance.RequestFaultCount(), instance.Info().revision == 1 ? 2 : 1);
    const RequestFault& fault = instance.RequestFaults()[0];
    EXPECT_EQ(fault.kind, *GetParam().fault);
    EXPECT_EQ(fault.request.opcode, GetParam().opcode);
    // The probe sends the question from its process entry, so every fault names CALL_PROCESS.
    EXPECT_EQ(fault.request.call, CALL_PROCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestRuleTest,
    testing::Values(
        RuleCase{"BufferClockOfAPin", HOST_PROBE_REV2_FILE, HOST_BUFFER_CLOCK, 2, std::nullopt},
        RuleCase{"SleepWithAPinIndex", HOST_PROBE_REV2_FILE, HOST_REQUEST_SLEEP, 3,
                 RequestFault::NONZERO_ARGUMENT},
        RuleCase{"PinCountWhileProcessing", HOST_PROBE_REV2_FILE, HOST_PIN_COUNT, 0,
                 RequestFault::WRONG_CALL},
        RuleCase{"PinBufferWhileProcessing", HOST_PROBE_REV2_FILE, HOST_PIN_BUFFER, 4,
                 RequestFault::WRONG_CALL},
        RuleCase{"UnknownOpcode", HOST_PROBE_REV2_FILE, 99, 0, RequestFault::UNKNOWN_REQUEST},
        RuleCase{"QueryInRevision1", HOST_PROBE_REV1_FILE, HOST_PIN_QUERY, 0,
                 RequestFault::UNKNOWN_REQUEST}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(RequestRuleTest, NothingIsReportedWithCheckingOff) {
    PluginLibrary library(HOST_PROBE_REV2_FILE);
    InstanceOptions options = hosttest::SmallBlocks();
    options.checking = Checking::OFF;
    Instance instance(library, options);
    instance.Open();
    Ask(instance, 3, HOST_PIN_COUNT, 0);
    // Both questions break rules, an opcode unknown to the module and HOST_PIN_COUNT while
    // processing, yet neither is reported.
    Ask(instance, 4, 99, 0);
    instance.RunBlock();
    EXPECT_EQ(instance.RequestFaultCount(), 0);
    EXPECT_EQ(instance.RequestCount(HOST_PIN_COUNT), 2); // at Open and from the question
}

// `main` sends nothing to the host; one that does is answered for the instance being created,
// and reported with checking on.
TEST(RequestRuleTest, ACallbackDuringMainIsAnsweredAndReported) {
    PluginLibrary library(HOST_CALLS_IN_MAIN_FILE);
    InstanceOptions options = hosttest::SmallBlocks();
    // A start clock that cannot be confused with 0 shows the request took the new instance's
    // clock.
    options.start_clock = 1234;
    Instance instance(library, options);
    ASSERT_FALSE(instance.Requests().empty());
    const HostRequest& first = instance.Requests()[0];
    EXPECT_EQ(first.opcode, HOST_SAMPLE_CLOCK);
    EXPECT_EQ(first.call, CALL_MAIN);
    EXPECT_EQ(first.host_clock, 1234u);
    // Exactly one fault: the request from main, reported as WRONG_CALL.
    ASSERT_EQ(instance.RequestFaultCount(), 1);
    EXPECT_EQ(instance.RequestFaults()[0].kind, RequestFault::WRONG_CALL);
    EXPECT_EQ(instance.RequestFaults()[0].request.call, CALL_MAIN);
}
