// The pin table Open builds from the module's descriptions and the host's pin count.
#include "FrameTest.h"

#include "TrackingAllocator.h"

#include <algorithm>
#include <climits>
#include <cstring>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t T = START_CLOCK; // the clock each test opens its module at

// Mixed datatypes let each table slot's type be told apart; the last two are integers, which is
// why aliased extras read DT_INT.
std::vector<PinDescription> SixPins() {
    return {{DT_FLOAT}, {DT_FLOAT}, {DT_ENUM}, {DT_BOOL}, {DT_INT}, {DT_INT}};
}

class PinTableTest : public FrameTest {};

struct TableCase {
    const char* name;
    int32_t described; // the first pins of SixPins()
    int32_t host_count;
    int32_t expected_count;
};

// For example, HostReportsFewer describes six pins while the host reports three: revision 1 keeps
// six slots, revision 2 keeps three, and a negative host count gives six or zero.
const TableCase TABLE_CASES[] = {
#if QX_INTERFACE_REVISION == 1
    // The larger of the host's count and the described count.
    {"HostReportsMore", 6, 8, 8},    {"HostReportsFewer", 6, 3, 6},
    {"HostReportsTheSame", 6, 6, 6}, {"HostReportsNegative", 6, -1, 6},
    {"NothingDescribed", 0, 3, 3},   {"NoPinsAtAll", 0, 0, 0},
#else
    // Exactly the host's count.
    {"HostReportsMore", 6, 8, 8},    {"HostReportsFewer", 6, 3, 3},
    {"HostReportsTheSame", 6, 6, 6}, {"HostReportsNegative", 6, -1, 0},
    {"NothingDescribed", 0, 3, 3},   {"HostReportsNone", 6, 0, 0},
#endif
};

class TableSizeTest : public PinTableTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableSizeTest, HoldsTheDescribedPinsInTheirPlaces) {
    const TableCase& table = GetParam();
    std::vector<PinDescription> pins = SixPins();
    pins.resize(static_cast<size_t>(table.described));
    OpenWith(pins, table.host_count);
    EXPECT_EQ(Module().PinCount(), table.expected_count);
    // An index equal to the count is the first one past the table and must give no pin.
    EXPECT_EQ(Module().GetPin(table.expected_count), nullptr);
    // Only slots both described and inside the table are checked; slots past the descriptions are
    // covered by the revision-specific tests.
    for (int32_t i = 0; i < std::min(table.described, table.expected_count); ++i) {
        QXPin* pin = Module().GetPin(i);
        ASSERT_NE(pin, nullptr) << i;
        EXPECT_EQ(pin->PinIndex(), i);
        EXPECT_EQ(pin->Datatype(), pins[static_cast<size_t>(i)].datatype) << i;
        EXPECT_EQ(pin->GetModule(), &Module()) << i;
        EXPECT_EQ(pin->Status(), PIN_STATIC) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PinTable, TableSizeTest, ::testing::ValuesIn(TABLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct QueryCase {
    const char* name;
    int32_t described;
    int32_t host_count;
    std::vector<int32_t> expected_indices;
};

// Traced for revision 1 HostReportsMore: indices 0, 1, 2 are answered, 3 is refused, the three
// described ones are asked again, then 2 once more. In revision 2 NothingDescribed, 0 is refused
// and the final query goes out with -1, since no index was described.
const QueryCase QUERY_CASES[] = {
#if QX_INTERFACE_REVISION == 1
    // Counting up to the first refusal, every described index again, the last one once more.
    {"HostReportsMore", 3, 5, {0, 1, 2, 3, 0, 1, 2, 2}},
    {"HostReportsFewer", 3, 2, {0, 1, 2, 3, 0, 1, 2, 2}},
    {"NothingDescribed", 0, 2, {0}},
#else
    // Up to the first refusal or the table's end, then the last described index once more.
    {"HostReportsMore", 3, 5, {0, 1, 2, 3, 2}},
    {"HostReportsFewer", 6, 3, {0, 1, 2, 2}},
    {"NothingDescribed", 0, 2, {0, -1}},
#endif
};

class QueryOrderTest : public PinTableTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryOrderTest, AsksForTheDescriptionsInOrder) {
    Module().DescribePins(IntPins(GetParam().described));
    m_host.SetAnswer(HOST_PIN_COUNT, GetParam().host_count);
    Request(DISPATCH_OPEN);
    std::vector<int32_t> indices;
    for (const PropertyQuery& query : Module().PropertyQueries()) {
        indices.push_back(query.index);
    }
    EXPECT_THAT(indices, ElementsAreArray(GetParam().expected_indices));
}

INSTANTIATE_TEST_SUITE_P(PinTable, QueryOrderTest, ::testing::ValuesIn(QUERY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinTableTest, OpenReadsTheHostClockThenTheCount) {
    OpenWith(IntPins(2), 2, 0x80000005u);
    // Open must ask for the sample clock first and the pin count second; anything it asks after
    // that is not checked.
    ASSERT_GE(m_open_requests.size(), 2u);
    EXPECT_EQ(m_open_requests[0],
              (ReceivedRequest{m_descriptor, HOST_SAMPLE_CLOCK, 0, 0, nullptr, 0}));
    EXPECT_EQ(m_open_requests[1],
              (ReceivedRequest{m_descriptor, HOST_PIN_COUNT, 0, 0, nullptr, 0}));
    EXPECT_EQ(Module().SampleClock(), 0x80000005u);
}

TEST_F(PinTableTest, GetPinIsNullOutsideTheTableAndBeforeOpen) {
    EXPECT_EQ(Module().GetPin(0), nullptr);
    EXPECT_EQ(Module().PinCount(), 0);
    OpenWith(IntPins(3), 3);
    // Negative, just past the end, far past, and both integer extremes all fall outside a
    // three-pin table.
    for (int32_t index : {-1, 3, 1000, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(Module().GetPin(index), nullptr) << index;
    }
    EXPECT_NE(Module().GetPin(2), nullptr);
}

TEST_F(PinTableTest, StatusEventsForMissingPinsAreConsumed) {
    Module().DescribePins(IntPins(3));
    // The module's clock is still 0 before Open, so a stamp of 2 cuts the 4-frame block into 2 and
    // 2 even though no pin takes the event.
    QueueStatus(2, 0, PIN_STATIC, 5); // no table before Open
    Process(0, 4);
    EXPECT_THAT(Module().Timeline(), ElementsAre(Processed('A', 0, 2, 0), Processed('A', 2, 2, 2)));

    OpenWith(IntPins(3), 3);
    // All three stamps are equal and every pin lies outside the table, so the block is cut once at
    // T + 2 and nothing stays queued.
    for (int32_t pin : {-1, 3, 1000}) {
        QueueStatus(T + 2, pin, PIN_STREAMING, 5);
    }
    Process(0, 8);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 2, T), Processed('A', 2, 6, T + 2)));
    EXPECT_THAT(Module().QueuedTimeStamps(), IsEmpty());
}

TEST_F(PinTableTest, SecondOpenReplacesTheTable) {
    OpenWith(IntPins(3), 3);
    // Counted once the first table exists; the second Open builds a larger one, so an unchanged
    // count of live blocks means the old table was released as the new one was made.
    const long live_after_first = tracking_allocator::LiveNothrowBlocks();
    OpenWith(IntPins(3), 5);
    EXPECT_EQ(Module().PinCount(), 5);
    EXPECT_EQ(tracking_allocator::LiveNothrowBlocks(), live_after_first);
}

#if QX_INTERFACE_REVISION == 1

TEST_F(PinTableTest, ExtraPinsAliasTheLastDescribedPin) {
    OpenWith(SixPins(), 8);
    for (int32_t extra : {6, 7}) {
        QXPin* pin = Module().GetPin(extra);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->PinIndex(), 5);
        EXPECT_EQ(pin->Datatype(), DT_INT);
        EXPECT_EQ(pin->GetModule(), &Module());
    }
    // An event for slot 7 is handled as pin 5: the change is reported for index 5 and the value 77
    // lands in pin 5's variable.
    QueueStatus(T + 4, 7, PIN_STREAMING, 77);
    Process(0, 8);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 4, T), PinChanged(5, PIN_STREAMING, 77, T + 4),
                            Processed('A', 4, 4, T + 4)));
    int32_t variable;
    std::memcpy(&variable, Module().Variable(5), sizeof variable);
    EXPECT_EQ(variable, 77);

    Module().GetPin(7)->TransmitStatus(T, PIN_STATIC);
    ASSERT_EQ(m_host.Requests().size(), 1u);
    EXPECT_EQ(m_host.Requests()[0].index, 5);
}

// With nothing to alias the extra pins are left without description.
TEST_F(PinTableTest, ExtraPinsWithoutAnyDescribedPinTakeNoEvents) {
    // No descriptions and three host pins: the table still has three slots, but none belongs to
    // the module, so the status event only cuts the block.
    OpenWith({}, 3);
    ASSERT_EQ(Module().PinCount(), 3);
    EXPECT_EQ(Module().GetPin(1)->GetModule(), nullptr);
    QueueStatus(T + 2, 1, PIN_STREAMING, 5);
    Process(0, 4);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 2, T), Processed('A', 2, 2, T + 2)));
}

// One record for every query, never cleared: each query finds the previous answer in it.
TEST_F(PinTableTest, PropertyRecordIsReusedWithoutClearing) {
    Module().DescribePins(SixPins());
    Request(DISPATCH_OPEN);
    const std::vector<PropertyQuery>& queries = Module().PropertyQueries();
    // Six pins give 14 queries: 0 to 5 and the refused 6, then 0 to 5 again, then 5 once more.
    ASSERT_EQ(queries.size(), 14u);
    // Query k of the first pass finds the description of pin k - 1 left over from the previous
    // answer.
    for (size_t k = 1; k < 6; ++k) {
        EXPECT_EQ(queries[k].on_entry.variable_address,
                  Module().Variable(static_cast<int32_t>(k - 1)))
            << k;
        EXPECT_EQ(queries[k].on_entry.datatype, SixPins()[k - 1].datatype) << k;
    }
    // Query 7 is index 0 of the second pass; query 6 was refused, so it still finds pin 5's
    // description from query 5.
    EXPECT_EQ(queries[7].on_entry.variable_address, Module().Variable(5));
}

#else

TEST_F(PinTableTest, AutoduplicatedFloatPinsGetTheirOwnBuffers) {
    std::vector<PinDescription> pins = SixPins();
    // Pin 5 is the flagged float pin, so with nine host pins slots 6, 7 and 8 are its duplicates.
    pins[5] = PinDescription{DT_FLOAT, PF_AUTODUPLICATE};
    float buffers[9][4];
    // Buffer j holds j * 100 + k at sample k, so a value read names both pin and sample; after two
    // frames pin 7 is expected to read 702.
    for (int32_t j = 0; j < 9; ++j) {
        for (int32_t k = 0; k < 4; ++k) {
            buffers[j][k] = static_cast<float>(j * 100 + k);
        }
        m_host.SetPinBuffer(j, buffers[j]);
    }
    m_host.SetAnswer(HOST_BUFFER_CLOCK, T);
    OpenWith(pins, 9);
    EXPECT_THAT(m_open_requests,
                ::testing::IsSupersetOf({
                    ReceivedRequest{m_descriptor, HOST_PIN_BUFFER, 6, 0, nullptr, 0},
                    ReceivedRequest{m_descriptor, HOST_PIN_BUFFER, 7, 0, nullptr, 0},
                    ReceivedRequest{m_descriptor, HOST_PIN_BUFFER, 8, 0, nullptr, 0},
                }));
    size_t buffer_requests = 0;
    for (const ReceivedRequest& request : m_open_requests) {
        buffer_requests += request.opcode == HOST_PIN_BUFFER;
    }
    EXPECT_EQ(buffer_requests, 3u); // the described float pins have variables of their own

    ASSERT_EQ(Module().PinCount(), 9);
    Process(0, 2);
    for (int32_t j = 6; j < 9; ++j) {
        QXPin* pin = Module().GetPin(j);
        EXPECT_EQ(pin->PinIndex(), j);
        EXPECT_EQ(pin->Datatype(), DT_FLOAT);
        EXPECT_EQ(pin->GetModule(), &Module());
        EXPECT_EQ(pin->GetValue(), static_cast<float>(j * 100 + 2)) << j;
    }
}

TEST_F(PinTableTest, AutoduplicatedPinsCarryTheirOwnIndex) {
    // Two described pins, the second an int flagged for duplication, and four host pins: slots 2
    // and 3 duplicate pin 1.
    OpenWith({{DT_FLOAT}, {DT_INT, PF_AUTODUPLICATE}}, 4);
    // The change on slot 3 is reported with index 3, not the index of the pin it duplicates.
    QueueStatus(T + 1, 3, PIN_STREAMING, 12);
    Process(0, 2);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 1, T), PinChanged(3, PIN_STREAMING, 0, T + 1),
                            Processed('A', 1, 1, T + 1)));
    EXPECT_EQ(Module().GetPin(3)->Datatype(), DT_INT);
}

TEST_F(PinTableTest, ExtraPinsWithoutTheFlagGetNoDescription) {
    // Six described pins with no flag and nine host pins: slots 6 to 8 get no module, take no
    // status events and ask for no buffer.
    OpenWith(SixPins(), 9);
    ASSERT_EQ(Module().PinCount(), 9);
    for (int32_t j = 6; j < 9; ++j) {
        EXPECT_EQ(Module().GetPin(j)->GetModule(), nullptr) << j;
        QueueStatus(T + 1, j, PIN_STREAMING, 3);
    }
    Process(0, 2);
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 1, T), Processed('A', 1, 1, T + 1)));
    EXPECT_THAT(m_open_requests, ::testing::Each(::testing::Field(&ReceivedRequest::opcode,
                                                                  ::testing::Ne(HOST_PIN_BUFFER))));
}

// The flag of an earlier pin must not carry over into the last pin's cleared record.
TEST_F(PinTableTest, FlagLeftUnwrittenReadsZero) {
    // The flag sits on pin 0 only; pin 1, the last described pin, is unflagged, so slots 2 and 3
    // must stay without description.
    OpenWith({{DT_INT, PF_AUTODUPLICATE}, {DT_FLOAT}}, 4);
    EXPECT_EQ(Module().GetPin(2)->GetModule(), nullptr);
    EXPECT_EQ(Module().GetPin(3)->GetModule(), nullptr);
    EXPECT_THAT(m_open_requests, ::testing::Each(::testing::Field(&ReceivedRequest::opcode,
                                                                  ::testing::Ne(HOST_PIN_BUFFER))));
}

class ClearedRecordTest : public PinTableTest, public ::testing::WithParamInterface<int32_t> {};

// Whether the queries stop at a refusal or at the table's end, each one finds a zero record.
TEST_P(ClearedRecordTest, PropertyRecordIsClearedBeforeEveryQuery) {
    Module().DescribePins(SixPins());
    m_host.SetAnswer(HOST_PIN_COUNT, GetParam());
    Request(DISPATCH_OPEN);
    // Compared bytewise against a value-initialised record, so any field left over from an earlier
    // answer shows up.
    const PinProperties zero = {};
    ASSERT_FALSE(Module().PropertyQueries().empty());
    for (const PropertyQuery& query : Module().PropertyQueries()) {
        EXPECT_EQ(std::memcmp(&query.on_entry, &zero, sizeof zero), 0) << query.index;
    }
}

INSTANTIATE_TEST_SUITE_P(PinTable, ClearedRecordTest, ::testing::Values(8, 6, 3));

#endif

} // namespace
