// The request table behind the dispatcher entry, and the end of a module's life.
#include "FrameTest.h"

#include "TrackingAllocator.h"

#include <climits>
#include <cstring>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class DispatchTest : public FrameTest {};

// The expected operations list the module operations a request must reach; an empty list means
// none, as for unknown codes.
struct RequestCase {
    const char* name;
    int32_t opcode;
    int32_t expected_result;
    std::vector<std::string> expected_operations;
};

#if QX_INTERFACE_REVISION == 1
constexpr int32_t INTERFACE_VERSION_ANSWER = 0; // revision 1 does not know request 11
#else
constexpr int32_t INTERFACE_VERSION_ANSWER = 1001;
#endif

// Request4, Request5 and ModuleProperties answer 1 because SetBooleanAnswer(1) runs first. Codes
// 12 and up and negative codes, out to both int32 extremes, answer 0.
const RequestCase REQUEST_CASES[] = {
    {"Open", DISPATCH_OPEN, 0, {"Open"}},
    {"SampleRate", DISPATCH_SAMPLE_RATE, 0, {"SetSampleRate"}},
    {"BlockSize", DISPATCH_BLOCK_SIZE, 0, {"SetBlockSize"}},
    {"Request4", DISPATCH_REQUEST_4, 1, {"HandleRequest4"}},
    {"Request5", DISPATCH_REQUEST_5, 1, {"HandleRequest5"}},
    {"Resume", DISPATCH_RESUME, 0, {"Resume"}},
    {"ModuleProperties", DISPATCH_GET_MODULE_PROPERTIES, 1, {"GetModuleProperties"}},
    {"EventListEmpty", DISPATCH_EVENT_LIST_EMPTY, 1, {}},
    {"InterfaceVersion", DISPATCH_GET_INTERFACE_VERSION, INTERFACE_VERSION_ANSWER, {}},
    {"Code12", 12, 0, {}},
    {"Code13", 13, 0, {}},
    {"Code1000", 1000, 0, {}},
    {"LargestCode", INT32_MAX, 0, {}},
    {"MinusOne", -1, 0, {}},
    {"MostNegative", INT32_MIN, 0, {}},
};

class RequestTableTest : public FrameTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTableTest, AnswersAndCallsItsOperationOnly) {
    const RequestCase& request = GetParam();
    // A zeroed, 8-aligned scratch record, so requests that write through the pointer have
    // somewhere to write.
    alignas(8) uint8_t record[64] = {};
    Module().SetBooleanAnswer(1);
    EXPECT_EQ(Request(request.opcode, 0, 0, record), request.expected_result);
    EXPECT_EQ(Module().Operations(), request.expected_operations);
    // No request in the table may queue an event, so the list is still empty afterwards.
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 1);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, RequestTableTest, ::testing::ValuesIn(REQUEST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, UnknownCodesChangeNothing) {
    OpenWith(IntPins(2), 2);
    for (int32_t opcode : {12, 100, -1, INT32_MIN}) {
        float rate = 11025.0f;
        // Each argument carries a value that would show if used: 11025 as the rate through both
        // the pointer and opt, 256 as a block size, and 1 as an index.
        Request(opcode, 1, 256, &rate, rate);
    }
    EXPECT_EQ(Module().SampleRate(), 44100.0f);
    EXPECT_EQ(Module().BlockSize(), 1024);
    // OpenWith set the clock to START_CLOCK, and no unknown code moves it.
    EXPECT_EQ(Module().SampleClock(), START_CLOCK);
    EXPECT_THAT(Module().Operations(), IsEmpty());
    EXPECT_THAT(Module().PropertyQueries(), IsEmpty());
    EXPECT_THAT(m_host.Requests(), IsEmpty());
}

struct BooleanCase {
    int32_t opcode;
    int32_t answer;
};

class BooleanAnswerTest : public FrameTest, public ::testing::WithParamInterface<BooleanCase> {};

// Whatever true value an override produces, the host sees exactly 1.
TEST_P(BooleanAnswerTest, ReachesTheHostAsExactlyOneOrZero) {
    alignas(8) uint8_t record[64] = {};
    Module().SetBooleanAnswer(GetParam().answer);
    // Any nonzero override answer folds to 1; for example -1, 0x100 and 0x10000 all become 1.
    EXPECT_EQ(Request(GetParam().opcode, 0, 0, record), GetParam().answer != 0 ? 1 : 0);
    // The record pointer reaches the override unchanged.
    EXPECT_EQ(Module().LastRequestPointer(), record);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, BooleanAnswerTest,
    ::testing::Values(BooleanCase{DISPATCH_REQUEST_4, 0}, BooleanCase{DISPATCH_REQUEST_4, 2},
                      BooleanCase{DISPATCH_REQUEST_4, -1}, BooleanCase{DISPATCH_REQUEST_5, 0},
                      BooleanCase{DISPATCH_REQUEST_5, 0x100}, BooleanCase{DISPATCH_REQUEST_5, 7},
                      BooleanCase{DISPATCH_GET_MODULE_PROPERTIES, 0},
                      BooleanCase{DISPATCH_GET_MODULE_PROPERTIES, 0x10000},
                      BooleanCase{DISPATCH_GET_MODULE_PROPERTIES, -5}));

TEST_F(DispatchTest, PinPropertiesAnswerForEachDescribedIndex) {
    Module().DescribePins(IntPins(3));
    for (int32_t index : {0, 2}) {
        PinProperties record = {};
        EXPECT_EQ(Request(DISPATCH_GET_PIN_PROPERTIES, index, 0, &record), 1) << index;
        EXPECT_EQ(record.variable_address, Module().Variable(index));
        EXPECT_EQ(record.datatype, DT_INT);
    }
    // Out-of-range indices answer 0 and leave every byte of the record as it was filled, with
    // 0x5C.
    for (int32_t index : {3, -1, INT32_MIN}) {
        PinProperties record;
        std::memset(&record, 0x5C, sizeof record);
        PinProperties before = record;
        EXPECT_EQ(Request(DISPATCH_GET_PIN_PROPERTIES, index, 0, &record), 0) << index;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << index;
    }
    // The frame passes every index through to the module, INT32_MIN included as the last of five
    // queries.
    ASSERT_EQ(Module().PropertyQueries().size(), 5u);
    EXPECT_EQ(Module().PropertyQueries()[4].index, INT32_MIN);
}

TEST_F(DispatchTest, ModulePropertiesAreFilledWhenTheModuleAnswers) {
    ModuleProperties properties = {};
    Module().SetBooleanAnswer(1);
    EXPECT_EQ(Request(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &properties), 1);
    EXPECT_STREQ(properties.name, "Test");
    EXPECT_NE(properties.identifier, nullptr);
    EXPECT_NE(properties.about_text, nullptr);
}

TEST_F(DispatchTest, SampleRateComesFromOptOnly) {
    // Index 7 and value 96000 are decoys: the rate comes from the float argument only.
    Request(DISPATCH_SAMPLE_RATE, 7, 96000, nullptr, 48000.0f);
    EXPECT_EQ(Module().SampleRate(), 48000.0f);
    EXPECT_EQ(Module().BlockSize(), 1024);
}

TEST_F(DispatchTest, BlockSizeComesFromValueOnly) {
    // Here the float 999 is the decoy: the block size comes from the value argument only.
    Request(DISPATCH_BLOCK_SIZE, 7, 256, nullptr, 999.0f);
    EXPECT_EQ(Module().BlockSize(), 256);
    EXPECT_EQ(Module().SampleRate(), 44100.0f);
}

TEST_F(DispatchTest, DefaultsBeforeTheHostSetsThem) {
    EXPECT_EQ(Module().SampleRate(), 44100.0f);
    uint32_t bits;
    const float rate = Module().SampleRate();
    std::memcpy(&bits, &rate, sizeof bits);
    // Checks the exact bits of the default rate, not only float equality.
    EXPECT_EQ(bits, 0x472C4400u);
    EXPECT_EQ(Module().BlockSize(), 1024);
}

TEST_F(DispatchTest, EventListEmptyFollowsTheQueue) {
    OpenWith(IntPins(1), 1);
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 1);
    QueueStatus(START_CLOCK + 10, 0, PIN_STATIC, 1);
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 0);
    // The event at START_CLOCK + 10 is still queued after the first 8 samples. It is handled in
    // the second block, which covers samples 8 to 15.
    Process(0, 8);
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 0);
    Process(0, 8);
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 1);
}

TEST_F(DispatchTest, AddEventQueuesACopyAndIgnoresTheHostsLink) {
    OpenWith(IntPins(2), 2);
    QxEvent event{START_CLOCK + 4,
                  EVENT_PIN_STATUS,
                  PIN_STREAMING,
                  31,
                  reinterpret_cast<void*>(1),
                  reinterpret_cast<QxEvent*>(&event)};
    // The host's link field points at the event itself, and int2 and ptr are changed after the
    // request. The timeline then shows pin 1 with 31, so a copy was queued.
    EXPECT_EQ(Request(DISPATCH_ADD_EVENT, 0, 0, &event), 0);
    event.int2 = 99;
    event.ptr = reinterpret_cast<void*>(0);
    Process(0, 8);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 4, START_CLOCK),
                                                 PinChanged(1, PIN_STREAMING, 31, START_CLOCK + 4),
                                                 Processed('A', 4, 4, START_CLOCK + 4)));
}

// Requests 6, 7 and 9 without a record answer 0 and reach no operation.
TEST_F(DispatchTest, NullRecordsAreDeclined) {
    Module().DescribePins(IntPins(2));
    Module().SetBooleanAnswer(1);
    EXPECT_EQ(Request(DISPATCH_GET_PIN_PROPERTIES, 0, 0, nullptr), 0);
    EXPECT_EQ(Request(DISPATCH_ADD_EVENT, 0, 0, nullptr), 0);
    EXPECT_EQ(Request(DISPATCH_GET_MODULE_PROPERTIES, 0, 0, nullptr), 0);
    EXPECT_THAT(Module().PropertyQueries(), IsEmpty());
    EXPECT_THAT(Module().Operations(), IsEmpty());
    // The list is still empty, so the null request 7 queued nothing.
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 1);
}

TEST_F(DispatchTest, EntriesIgnoreAMissingDescriptorOrObject) {
    // A copy of the working descriptor with only the object cleared.
    ModuleDescriptor orphan = *m_descriptor;
    orphan.object = nullptr;
    for (int32_t opcode : {0, 1, 9, 10, 11}) {
        PinProperties record = {};
        EXPECT_EQ(QXModule_base::DispatcherEntry(nullptr, opcode, 0, 0, &record, 0.0f), 0);
        EXPECT_EQ(QXModule_base::DispatcherEntry(&orphan, opcode, 0, 0, &record, 0.0f), 0);
    }
    QXModule_base::ProcessEntry(nullptr, 0, 64);
    QXModule_base::ProcessEntry(&orphan, 0, 64);
    EXPECT_THAT(Module().Operations(), IsEmpty());
    // The fixture's module is not opened in this test, so its clock is still 0; neither process
    // call reached it.
    EXPECT_EQ(Module().SampleClock(), 0u);
}

TEST_F(DispatchTest, CloseRunsCloseThenDestroysTheModuleAndAnswersOne) {
    std::vector<std::string> life;
    Module().SetLifeLog(&life);
    Module().SetBooleanAnswer(0); // Close answers nothing; the entry's 1 does not depend on it
    tracking_allocator::WatchBlock(&Module());
    // The arguments are arbitrary; Close through the dispatcher entry answers 1 whatever they are.
    EXPECT_EQ(Request(DISPATCH_CLOSE, 5, 6, &life, 7.0f), 1);
    Forget(m_descriptor);
    // Close runs on the module before its destructor.
    EXPECT_THAT(life, ElementsAre("Close", "destroyed"));
    EXPECT_TRUE(tracking_allocator::WatchedBlockFreed());
}

TEST_F(DispatchTest, DispatchAloneAnswersZeroForCloseAndKeepsTheModule) {
    std::vector<std::string> life;
    Module().SetLifeLog(&life);
    // Calling Dispatch directly runs Close without destroying the module; only the dispatcher
    // entry destroys it, so the log stops at Close.
    EXPECT_EQ(Module().Dispatch(DISPATCH_CLOSE, 0, 0, nullptr, 0.0f), 0);
    EXPECT_THAT(life, ElementsAre("Close"));
    // The log vector dies with the test while the module lives on, so the pointer to it is
    // cleared.
    Module().SetLifeLog(nullptr);
}

// A module class that overrides nothing declines every query and writes nothing.
TEST_F(DispatchTest, FrameDefaultsDeclineEveryQuery) {
    // Allocated with new because Close through the entry destroys it at the end of this test.
    auto* bare = new BareModule(&RecordingHost::Callback);
    ModuleDescriptor* descriptor = bare->Descriptor();
    for (int32_t index : {-1, 0, 5}) {
        PinProperties record;
        std::memset(&record, 0x5C, sizeof record);
        const PinProperties before = record;
        EXPECT_EQ(RequestTo(descriptor, DISPATCH_GET_PIN_PROPERTIES, index, 0, &record), 0);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
    ModuleProperties properties = {};
    EXPECT_EQ(RequestTo(descriptor, DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &properties), 0);
    EXPECT_EQ(properties.name, nullptr);
    int payload = 17;
    EXPECT_EQ(RequestTo(descriptor, DISPATCH_REQUEST_4, 0, 0, &payload), 0);
    EXPECT_EQ(RequestTo(descriptor, DISPATCH_REQUEST_5, 0, 0, &payload), 0);
    EXPECT_EQ(payload, 17);

    // Without a selected process function a block processes nothing and still moves the clock.
    descriptor->process(descriptor, 0, 64);
    // One 64-sample block from clock 0 leaves the clock at 64.
    EXPECT_EQ(bare->SampleClock(), 64u);
    EXPECT_EQ(RequestTo(descriptor, DISPATCH_CLOSE), 1);
}

} // namespace
