// The clock plug-in's face to the host: its texts and pins, the status it announces, when it
// asks to sleep, and what it does with a host that breaks the rules or feeds odd values.
#include "ClockHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

namespace clocktest {
namespace {

using qxcore::HostRequest;
using qxcore::Instance;
using qxcore::InstanceOptions;
using qxcore::StatusMessage;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

std::unique_ptr<Instance> Make(const InstanceOptions& options = {}) {
    return std::make_unique<Instance>(ClockLibrary(), options);
}

// Status messages after the first `skip` of them.
std::vector<StatusMessage> MessagesAfter(const Instance& clock, size_t skip) {
    const std::vector<StatusMessage> all = clock.StatusMessages();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
}

// The host clock at which each sleep request was made (the start of its block).
std::vector<uint32_t> SleepClocks(const Instance& clock) {
    std::vector<uint32_t> clocks;
    for (const HostRequest& request : clock.Requests()) {
        if (request.opcode == HOST_REQUEST_SLEEP) {
            clocks.push_back(request.host_clock);
        }
    }
    return clocks;
}

MATCHER_P3(IsStatus, pin, status, clock, "") {
    return arg.pin == pin && arg.status == status && arg.clock == static_cast<uint32_t>(clock);
}

// --- Texts and pins ------------------------------------------------------------------------

TEST(ClockDescription, ModuleTexts) {
    const auto clock = Make();
    const qxcore::ModuleInfo& info = clock->Info();
    EXPECT_EQ(info.revision, 2);
    EXPECT_EQ(info.interface_version, 1001);
    EXPECT_EQ(info.name, "Clock");
    EXPECT_EQ(info.identifier, "DM Clock");
    EXPECT_EQ(info.about_text, "Clock v1.3\n"
                               "Written for the QX modules project\n"
                               "Questions and bug reports: the QX modules project's issue tracker\n"
                               "\n"
                               "Quick Help:\n"
                               "Freq - Frequency of the clock cycle\n"
                               "Reset - Resets clock cycle and sends 'Impulse'\n"
                               "Cycles - Number of clock cycles between an 'Impulse'\n"
                               "Clock - Connect to clock input on a sequencer (0V/5V)\n"
                               "Impulse - Single-sample 5V impulse every 'Cycles' cycles");
}

struct PinRow {
    const char* name;
    PinDirection direction;
    PinDatatype datatype;
    std::optional<std::string> default_text;
    std::optional<std::string> list_or_range;
};

TEST(ClockDescription, SixPinsInOrder) {
    const PinRow rows[] = {
        {"Freq", DIR_IN, DT_FLOAT, "0", std::nullopt},
        {"Reset", DIR_IN, DT_FLOAT, "0", std::nullopt},
        {"Cycles", DIR_IN, DT_FLOAT, "16", "32,1,32,1"},
        {"Clock", DIR_OUT, DT_FLOAT, std::nullopt, std::nullopt},
        {"Impulse", DIR_OUT, DT_FLOAT, std::nullopt, std::nullopt},
        {"Mode", DIR_IN, DT_ENUM, "0", "Hz,BPM"},
    };
    const auto clock = Make();
    const std::vector<qxcore::PinInfo>& pins = clock->Info().pins;
    ASSERT_EQ(pins.size(), std::size(rows));
    for (size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(pins[i].name, rows[i].name);
        EXPECT_EQ(pins[i].direction, rows[i].direction);
        EXPECT_EQ(pins[i].datatype, rows[i].datatype);
        EXPECT_EQ(pins[i].default_text, rows[i].default_text);
        EXPECT_EQ(pins[i].list_or_range, rows[i].list_or_range);
        EXPECT_EQ(pins[i].flags, 0);
        EXPECT_NE(pins[i].variable_address, nullptr);
    }
}

// A pin writes its own fields only; everything else stays as the caller left it: no pin sets
// flags, inputs without a range leave the range, outputs leave both texts.
TEST(ClockDescription, PinPropertiesLeaveOtherFieldsAlone) {
    const auto clock = Make();
    for (int32_t index = 0; index < 6; ++index) {
        PinProperties record;
        std::memset(&record, 0xA5, sizeof record);
        const PinProperties untouched = record;
        ASSERT_EQ(clock->Dispatch(DISPATCH_GET_PIN_PROPERTIES, index, 0, &record), 1);
        SCOPED_TRACE(record.name);
        EXPECT_EQ(record.flags, untouched.flags);
        EXPECT_EQ(record.reserved, untouched.reserved);
        if (index == CLOCK_FREQ || index == CLOCK_RESET || record.direction == DIR_OUT) {
            EXPECT_EQ(record.list_or_range, untouched.list_or_range);
        }
        if (record.direction == DIR_OUT) {
            EXPECT_EQ(record.default_text, untouched.default_text);
        }
    }
}

TEST(ClockDescription, NoPinOutsideZeroToFive) {
    const auto clock = Make();
    for (int32_t index : {6, 7, -1, std::numeric_limits<int32_t>::min(), 1 << 20}) {
        PinProperties record;
        std::memset(&record, 0x5A, sizeof record);
        PinProperties untouched = record;
        EXPECT_EQ(clock->Dispatch(DISPATCH_GET_PIN_PROPERTIES, index, 0, &record), 0) << index;
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << index;
    }
}

// --- Status -------------------------------------------------------------------------------

TEST(ClockStatus, OpenAnnouncesBothOutputsOneShotAtTheHostClock) {
    const auto clock = Make();
    clock->RunBlock(); // processing before Open runs on the constructor's values
    clock->RunBlock();
    clock->Open();
    EXPECT_THAT(clock->StatusMessages(),
                ::testing::ElementsAre(IsStatus(CLOCK_CLOCK, PIN_ONE_SHOT, 2048),
                                       IsStatus(CLOCK_IMPULSE, PIN_ONE_SHOT, 2048)));
    EXPECT_TRUE(clock->Faults().empty());
}

struct FreqStatusCase {
    const char* name;
    float freq;
    PinStatus status;
};

class ClockFreqStatus : public ::testing::TestWithParam<FreqStatusCase> {};

TEST_P(ClockFreqStatus, NotificationAnnouncesStatusFromFreq) {
    const auto clock = Make();
    clock->Open();
    clock->SetValue(CLOCK_FREQ, GetParam().freq, 300);
    clock->RunBlock();
    EXPECT_THAT(MessagesAfter(*clock, 2),
                ::testing::ElementsAre(IsStatus(CLOCK_CLOCK, GetParam().status, 300),
                                       IsStatus(CLOCK_IMPULSE, GetParam().status, 300)));
}

INSTANTIATE_TEST_SUITE_P(Freq, ClockFreqStatus,
                         ::testing::Values(FreqStatusCase{"Positive", 0.1f, PIN_STREAMING},
                                           FreqStatusCase{"Tiny", 1e-30f, PIN_STREAMING},
                                           FreqStatusCase{"PositiveInfinity", INF, PIN_STREAMING},
                                           FreqStatusCase{"Zero", 0.0f, PIN_ONE_SHOT},
                                           FreqStatusCase{"NegativeZero", -0.0f, PIN_ONE_SHOT},
                                           FreqStatusCase{"Negative", -0.1f, PIN_ONE_SHOT},
                                           FreqStatusCase{"NegativeInfinity", -INF, PIN_ONE_SHOT},
                                           FreqStatusCase{"NaN", NaN, PIN_ONE_SHOT}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every notification announces, whichever pin changed and whether or not the status did.
TEST(ClockStatus, EveryNotificationAnnouncesAgain) {
    const auto clock = Make();
    clock->Open();
    clock->SetValue(CLOCK_FREQ, 0.1f, 100);
    clock->SetValue(CLOCK_CYCLES, 0.5f, 200);
    clock->SetValue(CLOCK_RESET, 0.0f, 300);
    clock->SetChoice(CLOCK_MODE, MODE_BPM, 400);
    clock->SetValue(CLOCK_FREQ, 0.0f, 500);
    clock->RunBlock();
    EXPECT_THAT(
        MessagesAfter(*clock, 2),
        ::testing::ElementsAre(
            IsStatus(CLOCK_CLOCK, PIN_STREAMING, 100), IsStatus(CLOCK_IMPULSE, PIN_STREAMING, 100),
            IsStatus(CLOCK_CLOCK, PIN_STREAMING, 200), IsStatus(CLOCK_IMPULSE, PIN_STREAMING, 200),
            IsStatus(CLOCK_CLOCK, PIN_STREAMING, 300), IsStatus(CLOCK_IMPULSE, PIN_STREAMING, 300),
            IsStatus(CLOCK_CLOCK, PIN_STREAMING, 400), IsStatus(CLOCK_IMPULSE, PIN_STREAMING, 400),
            IsStatus(CLOCK_CLOCK, PIN_ONE_SHOT, 500), IsStatus(CLOCK_IMPULSE, PIN_ONE_SHOT, 500)));
}

// --- Sleep ----------------------------------------------------------------------------------

class ClockSleep : public ::testing::Test {
protected:
    static constexpr int32_t BLOCK = 256;

    void SetUp() override {
        InstanceOptions options;
        options.block_size = BLOCK;
        m_clock = Make(options);
        m_clock->Open();
    }

    void RunBlocks(int count) {
        for (int i = 0; i < count; ++i) {
            m_clock->RunBlock();
        }
    }

    std::unique_ptr<Instance> m_clock;
};

// Opened and never notified, the clock runs on and never asks to sleep, even with Freq at 0.
// The host's buffers hold 0.0 until an input is set, and Cycles 0.0 fires on every frame.
TEST_F(ClockSleep, NeverAsksBeforeTheFirstNotification) {
    constexpr int64_t FRAMES = 100 * BLOCK;
    const Heard heard = Listen(*m_clock, FRAMES);
    EXPECT_EQ(m_clock->SleepRequests(), 0);
    EXPECT_TRUE(SameRhythm(heard, {true, {}, {}, EveryFrame(FRAMES), 0}));
}

// Freq 0 stands the phase still: after the armed impulse both outputs hold, and the host is
// asked to stop once a block size has passed.
TEST_F(ClockSleep, StoppedClockHoldsAfterTheArmedImpulse) {
    m_clock->SetValue(CLOCK_CYCLES, 1.6f, 0);
    m_clock->SetValue(CLOCK_FREQ, 0.0f, 0);
    EXPECT_TRUE(SameRhythm(Listen(*m_clock, 4 * BLOCK), {true, {}, {}, {0}, 0}));
    EXPECT_EQ(SleepClocks(*m_clock), std::vector<uint32_t>{0});
    EXPECT_EQ(m_clock->BlocksSkipped(), 3);
}

// Stopped at frame 100: the block-size countdown runs out at frame 356, in the second block.
TEST_F(ClockSleep, AsksOneBlockSizeAfterTheStoppingNotification) {
    m_clock->SetValue(CLOCK_FREQ, 0.0f, 100);
    RunBlocks(1);
    EXPECT_EQ(m_clock->SleepRequests(), 0);
    RunBlocks(1);
    EXPECT_EQ(SleepClocks(*m_clock), std::vector<uint32_t>{BLOCK});
    EXPECT_TRUE(m_clock->Asleep());
    RunBlocks(3);
    EXPECT_EQ(m_clock->BlocksSkipped(), 3);
}

// The countdown is not reloaded by processing: every later call asks again. The host here
// calls the process entry itself, as one that ignores the request would.
TEST_F(ClockSleep, AsksAgainOnEveryLaterCall) {
    m_clock->SetValue(CLOCK_FREQ, 0.0f, 0);
    RunBlocks(1);
    ASSERT_EQ(m_clock->SleepRequests(), 1);
    for (int call = 2; call <= 5; ++call) {
        m_clock->ProcessRaw(0, 17); // as a host that ignores sleep requests would
        EXPECT_EQ(m_clock->SleepRequests(), call);
    }
}

// A notification that stops again reloads the countdown; one that finds Freq positive cancels.
TEST_F(ClockSleep, EachNotificationDecidesAfresh) {
    m_clock->SetValue(CLOCK_FREQ, 0.0f, 100);
    m_clock->SetValue(CLOCK_FREQ, -0.1f, 300); // countdown from 300: runs out at 556
    RunBlocks(2);
    EXPECT_EQ(m_clock->SleepRequests(), 0);
    RunBlocks(1);
    EXPECT_EQ(SleepClocks(*m_clock), std::vector<uint32_t>{2 * BLOCK});

    const auto running = Make();
    running->Open();
    running->SetValue(CLOCK_FREQ, 0.0f, 100);
    running->SetValue(CLOCK_FREQ, 0.1f, 200);
    for (int i = 0; i < 20; ++i) {
        running->RunBlock();
    }
    EXPECT_EQ(running->SleepRequests(), 0);
}

// While any event is queued the module does not ask, even with its countdown run out.
TEST_F(ClockSleep, NeverAsksWhileAnEventIsQueued) {
    m_clock->SetValue(CLOCK_FREQ, 0.0f, 0);
    QxEvent data = {2000, EVENT_DATA, 0, 0, nullptr, nullptr};
    m_clock->Dispatch(DISPATCH_ADD_EVENT, 0, 0, &data);
    RunBlocks(7); // up to frame 1792: the event at 2000 is still queued
    EXPECT_EQ(m_clock->SleepRequests(), 0);
    RunBlocks(1); // the stretch after the event, from 2000 to 2048, asks
    EXPECT_EQ(SleepClocks(*m_clock), std::vector<uint32_t>{7 * BLOCK});
}

// --- Hosts that break the rules -------------------------------------------------------------

// With three pins the clock has no outputs or Mode pin in its table: nothing is announced, a
// Mode event is dropped, and the generator still writes the buffers it was given.
TEST(ClockHostPins, ThreePinsMeanNoAnnouncementsAndNoModeChanges) {
    InstanceOptions options;
    options.host_pin_count = 3;
    const auto clock = Make(options);
    clock->Open();
    clock->SetValue(CLOCK_CYCLES, 1.6f, 0);
    clock->SetValue(CLOCK_FREQ, 0.1f, 0);
    clock->SetChoice(CLOCK_MODE, MODE_BPM, 5000);
    constexpr int64_t FRAMES = 100000;
    EXPECT_TRUE(
        SameRhythm(Listen(*clock, FRAMES), PredictForward({{0, 97391u, true}}, 16, FRAMES)));
    EXPECT_TRUE(clock->StatusMessages().empty());
    EXPECT_TRUE(clock->Faults().empty());

    clock->SetValue(CLOCK_FREQ, 0.0f, FRAMES); // stopping still leads to sleep
    for (int i = 0; i < 3; ++i) {
        clock->RunBlock();
    }
    EXPECT_EQ(clock->SleepRequests(), 1);
    EXPECT_TRUE(clock->StatusMessages().empty());
}

// An input the host never gave a buffer reads 0.0; an output without one is skipped while the
// other output and the phase go on. Cycles at 0.0 fires the impulse on every frame.
TEST(ClockHostPins, NullBuffersReadAsZeroAndAreNotWritten) {
    const auto clock = Make();
    const std::vector<qxcore::PinInfo>& pins = clock->Info().pins;
    for (int32_t pin : {CLOCK_FREQ, CLOCK_RESET, CLOCK_CYCLES, CLOCK_CLOCK}) {
        *static_cast<float**>(pins[static_cast<size_t>(pin)].variable_address) = nullptr;
    }
    clock->Open();
    clock->SetValue(CLOCK_FREQ, 0.1f, 0); // the module cannot see it: announced as stopped
    clock->RunBlock();
    EXPECT_THAT(MessagesAfter(*clock, 2),
                ::testing::ElementsAre(IsStatus(CLOCK_CLOCK, PIN_ONE_SHOT, 0),
                                       IsStatus(CLOCK_IMPULSE, PIN_ONE_SHOT, 0)));
    const float* impulse = clock->Buffer(CLOCK_IMPULSE);
    for (int32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(impulse[i], 0.5f) << i;
    }
    // The host sees every Clock sample unwritten, and nothing else.
    ASSERT_EQ(clock->Faults().size(), 1u);
    EXPECT_EQ(clock->Faults()[0].pin, CLOCK_CLOCK);
    EXPECT_EQ(clock->Faults()[0].kind, qxcore::BufferFault::UNWRITTEN);
    EXPECT_EQ(clock->Faults()[0].clock, 0u);
}

// --- Values without a number -----------------------------------------------------------------

struct OddFreqCase {
    const char* name;
    float freq;
    bool sleeps;
};

class ClockOddFreq : public ::testing::TestWithParam<OddFreqCase> {};

// A Freq with no finite product gives increment 0: the clock holds its level and no cycle
// starts. It still counts as stopped or running by its sign.
TEST_P(ClockOddFreq, ClockHoldsItsLevel) {
    const auto clock = Make();
    clock->Open();
    clock->SetValue(CLOCK_CYCLES, 0.1f, 0);
    clock->SetValue(CLOCK_FREQ, 0.1f, 0);
    constexpr int64_t CHANGE = 30000; // in the second half of the first cycle
    clock->SetValue(CLOCK_FREQ, GetParam().freq, CHANGE);
    constexpr int64_t FRAMES = 100000;
    const Heard heard = Listen(*clock, FRAMES);
    Heard predicted = PredictForward({{0, 97391u, true}, {CHANGE, 0u, false}}, 1, FRAMES);
    ASSERT_EQ(predicted.falling, std::vector<int64_t>{22051});
    if (GetParam().sleeps) {
        EXPECT_EQ(clock->SleepRequests(), 1);
    } else {
        EXPECT_EQ(clock->SleepRequests(), 0);
    }
    // While asleep the host holds the last samples, which are the held level and 0.0.
    EXPECT_TRUE(SameRhythm(heard, predicted));
}

INSTANTIATE_TEST_SUITE_P(Freq, ClockOddFreq,
                         ::testing::Values(OddFreqCase{"NaN", NaN, true},
                                           OddFreqCase{"PositiveInfinity", INF, false},
                                           OddFreqCase{"NegativeInfinity", -INF, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Cycles value without a finite threshold gives 0: the impulse sounds on every frame.
TEST(ClockOddCycles, ImpulseOnEveryFrame) {
    for (float cycles : {NaN, INF, -INF}) {
        const auto clock = Make();
        clock->Open();
        clock->SetValue(CLOCK_CYCLES, cycles, 0);
        clock->SetValue(CLOCK_FREQ, 0.1f, 0);
        constexpr int64_t FRAMES = 50000;
        Heard predicted = PredictForward({{0, 97391u, true}}, 1, FRAMES);
        predicted.impulses = EveryFrame(FRAMES);
        EXPECT_TRUE(SameRhythm(Listen(*clock, FRAMES), predicted)) << cycles;
    }
}

// A sample rate with no usable factor (0, near 0, infinite or NaN) gives an infinite, zero or
// NaN factor and so increment 0: the clock stands still though Freq is positive and streams.
TEST(ClockSampleRate, UnusableRatesStandTheClockStill) {
    for (float rate : {0.0f, 1e-30f, INF, NaN}) {
        InstanceOptions options;
        options.sample_rate = rate;
        const auto clock = Make(options);
        clock->Open();
        clock->SetValue(CLOCK_CYCLES, 1.6f, 0);
        clock->SetValue(CLOCK_FREQ, 0.1f, 0);
        EXPECT_TRUE(SameRhythm(Listen(*clock, 20000), {true, {}, {}, {0}, 0})) << rate;
        EXPECT_EQ(clock->SleepRequests(), 0) << rate;
    }
}

// A negative sample rate gives a negative factor: a positive Freq runs the phase backwards.
TEST(ClockSampleRate, NegativeRateRunsBackwards) {
    InstanceOptions options;
    options.sample_rate = -44100.0f;
    const auto clock = Make(options);
    clock->Open();
    clock->SetValue(CLOCK_CYCLES, 1.6f, 0);
    clock->SetValue(CLOCK_FREQ, 0.1f, 0);
    constexpr int64_t FRAMES = 100000;
    EXPECT_TRUE(SameRhythm(Listen(*clock, FRAMES), PredictBackward(0u - 97391u, 16, FRAMES)));
}

// Freq x factor at 2^63 or beyond has no 64-bit value and gives 0; just below it, the low 32
// bits of the truncated product are the increment.
TEST(ClockFreqRange, ProductsAtTwoToTheSixtyThree) {
    constexpr double LIMIT = 9223372036854775808.0; // 2^63
    constexpr double FACTOR = 973915.5;             // = 1947831 / 2
    float below = static_cast<float>(LIMIT / FACTOR);
    while (static_cast<double>(below) * FACTOR >= LIMIT) {
        below = std::nextafter(below, 0.0f);
    }
    const float at_or_above = std::nextafter(below, INF);
    ASSERT_GE(static_cast<double>(at_or_above) * FACTOR, LIMIT);

    // below = mantissa x 2^exponent exactly; the product's low 32 bits in integer arithmetic.
    int exponent = 0;
    const double fraction = std::frexp(static_cast<double>(below), &exponent);
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 24));
    const uint32_t increment = static_cast<uint32_t>((mantissa * 1947831u) << (exponent - 24 - 1));
    ASSERT_GT(increment, 0u);
    ASSERT_NE(increment, 0x80000000u);

    for (const auto& [freq, expected] :
         {std::pair<float, uint32_t>{below, increment}, {at_or_above, 0u}}) {
        const auto clock = Make();
        clock->Open();
        clock->SetValue(CLOCK_CYCLES, 0.1f, 0);
        clock->SetValue(CLOCK_FREQ, freq, 0);
        constexpr int64_t FRAMES = 30000;
        const Heard predicted = expected > 0x80000000u
                                    ? PredictBackward(expected, 1, FRAMES)
                                    : PredictForward({{0, expected, true}}, 1, FRAMES);
        EXPECT_TRUE(SameRhythm(Listen(*clock, FRAMES), predicted)) << freq;
    }
}

} // namespace
} // namespace clocktest
