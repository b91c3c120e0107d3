// Pins: status events into module variables, and the pins' requests to the host.
#include "FrameTest.h"

#include <cstring>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Tests compare notification and process clocks against offsets from T, so an event at T + 3 lands
// three frames into the block that Process(0, ...) runs from T.
constexpr uint32_t T = START_CLOCK; // the clock each test opens its module at
constexpr int32_t PIN = 2;          // the pin under test sits behind two others

class PinTest : public FrameTest {
protected:
    // Two DT_INT pins, then one of `datatype` at index PIN.
    void OpenWithPin(PinDatatype datatype) {
        std::vector<PinDescription> pins = IntPins(PIN);
        pins.push_back(PinDescription{datatype});
        // Three pins in all, so the pin under test is the last one described.
        OpenWith(pins, PIN + 1);
    }

    // Copies all VARIABLE_SIZE bytes, not just the datatype's width, so a test can also check that
    // the tail stays UNTOUCHED.
    std::vector<uint8_t> VariableBytes(int32_t pin) {
        return std::vector<uint8_t>(Module().Variable(pin),
                                    Module().Variable(pin) + TestModule::VARIABLE_SIZE);
    }
};

// The datatype is a plain int32_t so that undeclared values such as 2, 3 and 99 can be given.
struct WriteCase {
    const char* name;
    int32_t datatype;
    int32_t value;
    std::vector<uint8_t> written; // the variable's first bytes afterwards; the rest untouched
    int32_t notified_value;       // what the module reads from its variable when told
};

// Byte lists are little-endian. An enum keeps the low 16 bits: 0x12345678 writes 78 56 and reads
// back 0x5678. A bool becomes 0 or 1 even when the low byte is 0, as in 0x100 → 01. Host-value,
// float and unknown datatypes leave every byte untouched and are notified as 0.
const WriteCase WRITE_CASES[] = {
    {"EnumLow16Bits", DT_ENUM, 0x12345678, {0x78, 0x56}, 0x5678},
    {"EnumNegative", DT_ENUM, -2, {0xFE, 0xFF}, -2},
    {"BoolSeven", DT_BOOL, 7, {0x01}, 1},
    {"BoolZero", DT_BOOL, 0, {0x00}, 0},
    {"BoolWithZeroLowByte", DT_BOOL, 0x100, {0x01}, 1},
    {"Int", DT_INT, 0x12345678, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
    {"IntNegative", DT_INT, -1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
    {"HostValue", DT_HOST_VALUE, 77, {}, 0},
    {"Float", DT_FLOAT, 77, {}, 0},
    {"Datatype2", 2, 77, {}, 0},
    {"Datatype3", 3, 77, {}, 0},
    {"Datatype99", 99, 77, {}, 0},
};

class DatatypeWriteTest : public PinTest, public ::testing::WithParamInterface<WriteCase> {};

// The event at T + 3 splits the 8-frame call into 0+3 at T and 3+5 at T + 3, with the notification
// in between.
TEST_P(DatatypeWriteTest, WritesTheVariableInItsWidthAndNotifies) {
    const WriteCase& write = GetParam();
    OpenWithPin(static_cast<PinDatatype>(write.datatype));
    QueueStatus(T + 3, PIN, PIN_STREAMING, write.value);
    Process(0, 8);

    // Every byte starts as UNTOUCHED, and only the case's written prefix is overlaid.
    std::vector<uint8_t> expected(TestModule::VARIABLE_SIZE, TestModule::UNTOUCHED);
    std::copy(write.written.begin(), write.written.end(), expected.begin());
    EXPECT_THAT(VariableBytes(PIN), ElementsAreArray(expected));
    EXPECT_THAT(Module().Timeline(),
                ElementsAre(Processed('A', 0, 3, T),
                            PinChanged(PIN, PIN_STREAMING, write.notified_value, T + 3),
                            Processed('A', 3, 5, T + 3)));
    // Only a DT_HOST_VALUE pin forwards the received value to the host, as a HOST_PIN_VALUE
    // request carrying 77 in the value argument.
    if (write.datatype == DT_HOST_VALUE) {
        EXPECT_THAT(m_host.Requests(), ElementsAre(ReceivedRequest{m_descriptor, HOST_PIN_VALUE,
                                                                   PIN, 77, nullptr, 0.0f}));
    } else {
        EXPECT_THAT(m_host.Requests(), IsEmpty());
    }
}

// Each instance is named after its case so a failure shows which datatype broke.
INSTANTIATE_TEST_SUITE_P(Pins, DatatypeWriteTest, ::testing::ValuesIn(WRITE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    PinStatus received;
    PinStatus afterwards;
};

class StatusTest : public PinTest, public ::testing::WithParamInterface<StatusCase> {};

// The module sees the new status and value inside its notification; a one-shot lasts only that.
TEST_P(StatusTest, NotificationSeesTheReceivedStatus) {
    OpenWithPin(DT_ENUM);
    PinStatus seen = PIN_STATIC;
    // Captures the status while the notification runs, before any reset the frame applies
    // afterwards.
    Module().OnPinChanged([&](QXPin& pin) { seen = pin.Status(); });
    // Queued at exactly T, so the notification is the first timeline line, ahead of any
    // processing.
    QueueStatus(T, PIN, GetParam().received, 3);
    Process(0, 4);
    EXPECT_EQ(seen, GetParam().received);
    EXPECT_EQ(Module().Timeline().front(), PinChanged(PIN, GetParam().received, 3, T));
    // A one-shot reverts to PIN_STATIC once the notification has returned; the other statuses
    // persist.
    EXPECT_EQ(Module().GetPin(PIN)->Status(), GetParam().afterwards);
}

INSTANTIATE_TEST_SUITE_P(Pins, StatusTest,
                         ::testing::Values(StatusCase{PIN_ONE_SHOT, PIN_STATIC},
                                           StatusCase{PIN_STREAMING, PIN_STREAMING},
                                           StatusCase{PIN_STATIC, PIN_STATIC}));

// The host's buffer starts at the block's first sample: element n is the sample n into it.
TEST_F(PinTest, GetValueReadsTheSampleAtTheCurrentClock) {
    OpenWithPin(DT_FLOAT);
    float buffer[256];
    for (int k = 0; k < 256; ++k) {
        // Element k holds k/2, so each value read identifies the offset it came from: buffer[100]
        // is 50.
        buffer[k] = 0.5f * static_cast<float>(k);
    }
    Module().SetBuffer(PIN, buffer);
    // The host reports that the buffer's first sample is at T, so GetValue indexes the buffer by
    // SampleClock() - T.
    m_host.SetAnswer(HOST_BUFFER_CLOCK, T);
    std::vector<float> in_notification;
    std::vector<float> in_process;
    Module().OnPinChanged([&](QXPin& pin) { in_notification.push_back(pin.GetValue()); });
    Module().OnProcess(
        [&](int32_t, int32_t) { in_process.push_back(Module().GetPin(PIN)->GetValue()); });
    QueueStatus(T + 100, PIN, PIN_ONE_SHOT, 0);
    Process(0, 256);

    EXPECT_THAT(in_notification, ElementsAre(buffer[100]));
    EXPECT_THAT(in_process, ElementsAre(buffer[0], buffer[100]));
    EXPECT_THAT(
        m_host.Requests(HOST_BUFFER_CLOCK),
        ::testing::Each(ReceivedRequest{m_descriptor, HOST_BUFFER_CLOCK, PIN, 0, nullptr, 0.0f}));
}

TEST_F(PinTest, GetValueIsZeroWithoutAFloatBuffer) {
    OpenWithPin(DT_FLOAT);
    m_host.SetAnswer(HOST_BUFFER_CLOCK, T);
    // A null address stored in the float pin's variable.
    Module().SetBuffer(PIN, nullptr);
    EXPECT_EQ(Module().GetPin(PIN)->GetValue(), 0.0f);
    // An int pin's variable is no buffer address; reading through it would crash.
    EXPECT_EQ(Module().GetPin(0)->GetValue(), 0.0f);
}

TEST_F(PinTest, TransmitStatusSendsTheClockInThePointerArgument) {
    OpenWithPin(DT_FLOAT);
    m_host.SetAnswer(HOST_PIN_STATUS, 55);
    // TransmitStatus returns the host's answer unchanged.
    EXPECT_EQ(Module().GetPin(PIN)->TransmitStatus(123456, PIN_STREAMING), 55);
    // The clock has its top bit set, and the expected pointer is 0x80000001 zero-extended, not
    // sign-extended. Pin 1 is an int pin and still reports its own index.
    Module().GetPin(1)->TransmitStatus(0x80000001u, PIN_ONE_SHOT);
    EXPECT_THAT(
        m_host.Requests(),
        ElementsAre(ReceivedRequest{m_descriptor, HOST_PIN_STATUS, PIN, PIN_STREAMING,
                                    reinterpret_cast<void*>(uintptr_t{123456}), 0.0f},
                    ReceivedRequest{m_descriptor, HOST_PIN_STATUS, 1, PIN_ONE_SHOT,
                                    reinterpret_cast<void*>(uintptr_t{0x80000001u}), 0.0f}));
}

// As the plug-ins announce an output from inside their notification.
TEST_F(PinTest, TransmitStatusInANotificationCarriesTheEventsClock) {
    OpenWithPin(DT_FLOAT);
    Module().OnPinChanged(
        [&](QXPin&) { Module().GetPin(PIN)->TransmitStatus(Module().SampleClock(), PIN_STATIC); });
    // Pin 0 is a DT_INT pin, yet the status sent afterwards names pin PIN.
    QueueStatus(T + 9, 0, PIN_STATIC, 1);
    Process(0, 16);
    EXPECT_THAT(m_host.Requests(),
                ElementsAre(ReceivedRequest{m_descriptor, HOST_PIN_STATUS, PIN, PIN_STATIC,
                                            reinterpret_cast<void*>(uintptr_t{T + 9}), 0.0f}));
}

#if QX_INTERFACE_REVISION == 2

struct QueryCase {
    intptr_t answer;
    bool expected;
};

class QueryTest : public PinTest, public ::testing::WithParamInterface<QueryCase> {};

// Any non-zero answer counts as true, including 0x100 with a zero low byte and, on 64-bit targets,
// 1 << 32 with all low 32 bits zero, so the answer is not narrowed before the test.
TEST_P(QueryTest, NonZeroAnswerIsTrue) {
    OpenWithPin(DT_FLOAT);
    m_host.SetAnswer(HOST_PIN_QUERY, GetParam().answer);
    EXPECT_EQ(Module().GetPin(PIN)->Query(), GetParam().expected);
    EXPECT_THAT(m_host.Requests(),
                ElementsAre(ReceivedRequest{m_descriptor, HOST_PIN_QUERY, PIN, 0, nullptr, 0.0f}));
}

INSTANTIATE_TEST_SUITE_P(Pins, QueryTest,
                         ::testing::Values(QueryCase{0, false}, QueryCase{1, true},
                                           QueryCase{-7, true}, QueryCase{0x100, true}
#if INTPTR_MAX > INT32_MAX
                                           ,
                                           QueryCase{intptr_t{1} << 32, true}
#endif
                                           ));

TEST_F(PinTest, TransmitOutputSendsAInThePointerAndBAsTheValue) {
    OpenWithPin(DT_FLOAT);
    m_host.SetAnswer(HOST_PIN_OUTPUT, -12);
    // The first argument travels sign-extended in the pointer (intptr_t -3); the second goes in
    // the value argument.
    EXPECT_EQ(Module().GetPin(PIN)->TransmitOutput(-3, 9), -12);
    EXPECT_THAT(m_host.Requests(),
                ElementsAre(ReceivedRequest{m_descriptor, HOST_PIN_OUTPUT, PIN, 9,
                                            reinterpret_cast<void*>(intptr_t{-3}), 0.0f}));
}

#endif

} // namespace
