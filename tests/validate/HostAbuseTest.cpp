// What a host may do wrong, done to the shipped plug-ins: each abuse is followed by an ordinary
// session, which must still write every output sample, and only those, with finite values.
// Every session ends with an event still queued, which Close must free (LeakSanitizer watches
// in the asan build).
#include "qxcore/Host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

using qxcore::Instance;

// Hands the frame count to ProcessRaw unchanged, with 0 as its first argument, so abuses can send
// zero and negative counts.
void Process(Instance& instance, int32_t frames) {
    instance.ProcessRaw(0, frames);
}

// Builds the event on the stack and adds it through DISPATCH_ADD_EVENT; the type goes in as a raw
// int cast to EventType, so values outside the enumeration reach the module, and ptr carries a pin
// index for status events.
void Queue(Instance& instance, uint32_t time_stamp, int32_t type, int32_t int1, intptr_t ptr) {
    QxEvent event = {time_stamp, static_cast<EventType>(type), int1,
                     0,          reinterpret_cast<void*>(ptr), nullptr};
    instance.Dispatch(DISPATCH_ADD_EVENT, 0, 0, &event);
}

// One misuse, applied to a freshly made Instance before the ordinary session; name gives the test
// its suffix and its printed form.
struct Abuse {
    const char* name;
    void (*commit)(Instance& instance);
};

void PrintTo(const Abuse& abuse, std::ostream* out) {
    *out << abuse.name;
}

// Every entry calls Open somewhere, so the session in the test body runs on an opened module,
// sometimes after further calls.
const Abuse ABUSES[] = {
    {"BlocksBeforeOpen",
     [](Instance& m) {
         Process(m, 64);
         m.Dispatch(DISPATCH_RESUME);
         Process(m, 17);
         m.Open();
     }},
    {"EmptyAndNegativeBlocks",
     [](Instance& m) {
         m.Open();
         for (int32_t frames : {0, -1, -1024, INT_MIN}) {
             Process(m, frames);
         }
     }},
    {"StatusEventsForPinsItLacks",
     [](Instance& m) {
         for (intptr_t pin : {-1, 6, 7, 1000, INT_MIN, INT_MAX}) {
             Queue(m, 0, EVENT_PIN_STATUS, PIN_STREAMING, pin); // before Open: no table yet
         }
         m.Open();
         // After Open the events are stamped 3 samples past the clock, so they fall due inside the
         // first session block.
         for (intptr_t pin : {-1, 6, 1000, INT_MIN, INT_MAX}) {
             Queue(m, m.Clock() + 3, EVENT_PIN_STATUS, PIN_ONE_SHOT, pin);
         }
     }},
    {"EventsOfEveryType",
     [](Instance& m) {
         m.Open();
         for (int32_t type : {1, 2, 4, 99, -1, INT_MAX}) {
             // Each type gets the same int1 of 7 and pointer value 0x10, so handled and unhandled
             // types see the same payload.
             Queue(m, m.Clock() + 5, type, 7, 0x10);
         }
         Queue(m, m.Clock() + 5, EVENT_DELAYED_CALL, 0, 0x10); // not the module's record
     }},
    {"EventsBehindTheClock",
     [](Instance& m) {
         m.Open();
         // Two 1024-sample blocks move the clock past 2048, so the status events stamped 0 to 5
         // below are already behind it when queued.
         m.RunBlock(1024);
         m.RunBlock(1024);
         for (intptr_t pin = 0; pin < 6; ++pin) {
             Queue(m, static_cast<uint32_t>(pin), EVENT_PIN_STATUS, PIN_STATIC, pin);
         }
     }},
    {"NullRecords",
     [](Instance& m) {
         for (int32_t opcode :
              {DISPATCH_GET_PIN_PROPERTIES, DISPATCH_ADD_EVENT, DISPATCH_GET_MODULE_PROPERTIES}) {
             EXPECT_EQ(m.Dispatch(opcode, 0, 0, nullptr), 0) << opcode;
         }
         m.Open();
     }},
    {"UnknownRequests",
     [](Instance& m) {
         m.Open();
         for (int32_t opcode : {INT_MIN, -1, 12, 13, 100, INT_MAX}) {
             // Opcodes outside the ones this test uses, sent with non-zero index, value and float
             // arguments, must each answer 0.
             EXPECT_EQ(m.Dispatch(opcode, 3, 4, nullptr, 5.0f), 0) << opcode;
         }
     }},
    {"OpenedTwice",
     [](Instance& m) {
         m.Open();
         m.RunBlock(100);
         m.Open();
     }},
    {"UnusableRateAndBlockSize",
     [](Instance& m) {
         // Zero, negative, NaN and infinite rates, each replacing the last before Open, then a
         // negative block size before Open and a zero one after.
         for (float rate : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()}) {
             m.Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, rate);
         }
         m.Dispatch(DISPATCH_BLOCK_SIZE, 0, -5);
         m.Open();
         m.Dispatch(DISPATCH_BLOCK_SIZE, 0, 0);
     }},
    {"BlockSizeNearIntMin",
     [](Instance& m) {
         // A sleep countdown loaded from this block size must not run on below INT_MIN.
         m.Dispatch(DISPATCH_BLOCK_SIZE, 0, INT_MIN + 1);
         m.Open();
         Queue(m, m.Clock(), EVENT_PIN_STATUS, PIN_STATIC, 0);
         m.RunBlock(64);
         m.RunBlock(64);
     }},
};

struct PluginCase {
    const char* name;
    const char* path;
};

void PrintTo(const PluginCase& plugin, std::ostream* out) {
    *out << plugin.name;
}

// The parameter pairs a plug-in with an abuse; Combine below makes every pair, two plug-ins times
// ten abuses.
class HostAbuseTest : public ::testing::TestWithParam<std::tuple<PluginCase, Abuse>> {};

TEST_P(HostAbuseTest, ModuleCarriesOnAsIfNothingHappened) {
    const auto& [plugin, abuse] = GetParam();
    qxcore::PluginLibrary library(plugin.path);
    Instance instance(library);
    abuse.commit(instance);

    // An ordinary session from here on.
    const uint32_t clock = instance.Clock();
    for (const qxcore::PinInfo& pin : instance.Info().pins) {
        if (pin.direction == DIR_IN && pin.datatype == DT_FLOAT) {
            instance.SetStream(
                pin.index,
                [](uint32_t start, float* samples, int32_t count) {
                    for (int32_t i = 0; i < count; ++i) {
                        // Amplitude 0.3, indexed by absolute sample number, so successive blocks
                        // continue one curve.
                        samples[i] = 0.3f * std::sin(0.01f * static_cast<float>(start + i));
                    }
                },
                clock + 10);
        } else if (pin.direction == DIR_IN) {
            instance.SetChoice(pin.index, 1, clock + 10);
        }
    }
    // Four blocks of 1024; the ASSERT ends the test at the first non-finite output sample.
    for (int block = 0; block < 4; ++block) {
        instance.RunBlock(1024);
        for (const qxcore::PinInfo& pin : instance.Info().pins) {
            if (pin.direction == DIR_OUT) {
                const float* samples = instance.Buffer(pin.index);
                for (int32_t i = 0; i < 1024; ++i) {
                    ASSERT_TRUE(std::isfinite(samples[i])) << pin.name << " sample " << i;
                }
            }
        }
    }
    EXPECT_TRUE(instance.Faults().empty()) << instance.Faults().size() << " buffer faults";
    // An answer of 1 requires every event the abuse queued, stale or ahead, to be consumed within
    // these 4096 samples.
    EXPECT_EQ(instance.Dispatch(DISPATCH_EVENT_LIST_EMPTY), 1);
    // Stamped 100000 samples ahead, far beyond any block run here, so it is still queued when the
    // test ends.
    Queue(instance, instance.Clock() + 100000, EVENT_DATA, 0, 0);
}

const PluginCase PLUGINS[] = {{"panner", PANNER_PLUGIN_FILE}, {"clock", CLOCK_PLUGIN_FILE}};

INSTANTIATE_TEST_SUITE_P(ShippedPlugins, HostAbuseTest,
                         ::testing::Combine(::testing::ValuesIn(PLUGINS),
                                            ::testing::ValuesIn(ABUSES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A host that sets an input before it opens the module: the event counts from the clock Open
// reads, wherever the host's clock stands, and both outputs are announced at its sample.
struct BeforeOpenCase {
    PluginCase plugin;
    int32_t input; // a float input of the plug-in
    uint32_t clock;
};

void PrintTo(const BeforeOpenCase& c, std::ostream* out) {
    *out << c.plugin.name << " at " << c.clock;
}

class EventBeforeOpenTest : public ::testing::TestWithParam<BeforeOpenCase> {};

// The status event is queued before Open, stamped 10 samples after the start clock, then one
// 64-sample block covers it.
TEST_P(EventBeforeOpenTest, IsHandledAtItsSample) {
    const BeforeOpenCase& c = GetParam();
    qxcore::PluginLibrary library(c.plugin.path);
    qxcore::InstanceOptions options;
    options.start_clock = c.clock;
    Instance instance(library, options);
    Queue(instance, c.clock + 10, EVENT_PIN_STATUS, PIN_STATIC, c.input);
    instance.Open();
    instance.RunBlock(64);
    std::vector<int32_t> announced_at_event;
    for (const qxcore::StatusMessage& message : instance.StatusMessages()) {
        // Only the start clock and the event's sample are allowed; with clock 0xFFFFFFFA, c.clock
        // + 10 wraps to 4 in uint32_t, so the event falls after the wrap.
        EXPECT_TRUE(message.clock == c.clock || message.clock == c.clock + 10) << message.clock;
        if (message.clock == c.clock + 10) {
            announced_at_event.push_back(message.pin);
        }
    }
    EXPECT_EQ(announced_at_event, (std::vector<int32_t>{3, 4})); // both outputs, in pin order
    EXPECT_EQ(instance.Dispatch(DISPATCH_EVENT_LIST_EMPTY), 1);
}

// Host clocks below 2^31, on both sides of it, and near 2^32 with the event before and after
// the wrap.
constexpr uint32_t BEFORE_OPEN_CLOCKS[] = {1000,        0x7FFFFFF0u, 0x80000000u,
                                           0xC0000000u, 0xFFFFFFF0u, 0xFFFFFFFAu};

// Six clocks, each with a panner case on pin 2 and a clock case on pin 0, make twelve cases.
std::vector<BeforeOpenCase> BeforeOpenCases() {
    std::vector<BeforeOpenCase> cases;
    for (uint32_t clock : BEFORE_OPEN_CLOCKS) {
        cases.push_back({PLUGINS[0], 2, clock}); // the panner's Pan
        cases.push_back({PLUGINS[1], 0, clock}); // the clock's Freq
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ShippedPlugins, EventBeforeOpenTest,
                         ::testing::ValuesIn(BeforeOpenCases()), [](const auto& info) {
                             return std::string(info.param.plugin.name) + "_" +
                                    std::to_string(info.param.clock);
                         });

} // namespace
