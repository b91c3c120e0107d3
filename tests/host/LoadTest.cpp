// Loading plug-in files, what the modules say about themselves, and finding each instance
// again from the descriptor its module sends.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace qxcore;
using hosttest::Ask;
using hosttest::LastEcho;
using testing::HasSubstr;

// file is the path handed to the loader. reason is a fragment the one-line message must contain
// next to that path.
struct LoadFailure {
    const char* name;
    const char* file;
    const char* reason;
};

void PrintTo(const LoadFailure& param, std::ostream* out) {
    *out << param.name;
}

class LoadFailureTest : public testing::TestWithParam<LoadFailure> {};

// The failure may be raised while loading the library or while making the instance. Both
// constructors sit inside the try, and either may throw.
TEST_P(LoadFailureTest, FailsWithOneLineNamingTheFile) {
    const LoadFailure& failure = GetParam();
    try {
        PluginLibrary library(failure.file);
        Instance instance(library);
        FAIL() << "the plug-in was accepted";
    } catch (const HostError& error) {
        const std::string message = error.what();
        EXPECT_THAT(message, HasSubstr(failure.file));
        EXPECT_THAT(message, HasSubstr(failure.reason));
        // The message must fit on one line.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// The first two files cannot be loaded at all. The other three load but offer no entry, answer
// null, or describe more than 256 pins.
INSTANTIATE_TEST_SUITE_P(
    Plugins, LoadFailureTest,
    testing::Values(LoadFailure{"MissingFile", HOST_MISSING_FILE, "cannot load"},
                    LoadFailure{"TextFile", HOST_TEXT_FILE, "cannot load"},
                    LoadFailure{"NoMain", HOST_NO_ENTRY_FILE, "exports no 'main'"},
                    LoadFailure{"MainAnswersNull", HOST_NULL_ENTRY_FILE, "no module"},
                    LoadFailure{"EndlessPins", HOST_ENDLESS_PINS_FILE, "more than 256 pins"}),
    [](const testing::TestParamInfo<LoadFailure>& info) { return info.param.name; });

// The whole message, where the host words it: what the user reads must name the file and the
// reason, and nothing else.
struct RefusedModule {
    // Unlike LoadFailure, reason here is the exact text that follows "file: " in the message.
    const char* name;
    const char* file;
    const char* reason;
};

void PrintTo(const RefusedModule& param, std::ostream* out) {
    *out << param.name;
}

class RefusedModuleTest : public testing::TestWithParam<RefusedModule> {};

// The library is made outside the try: for these files loading succeeds, and only making the
// instance must fail.
TEST_P(RefusedModuleTest, SaysExactlyWhatIsWrongWithWhichFile) {
    PluginLibrary library(GetParam().file);
    try {
        Instance instance(library);
        FAIL() << "the module was accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(GetParam().file) + ": " + GetParam().reason);
    }
}

// A null dispatcher and a null process entry are refused with the same wording.
INSTANTIATE_TEST_SUITE_P(Plugins, RefusedModuleTest,
                         testing::Values(RefusedModule{"MainAnswersNull", HOST_NULL_ENTRY_FILE,
                                                       "main answered no module"},
                                         RefusedModule{"NoDispatcher", HOST_NULL_DISPATCHER_FILE,
                                                       "the module's descriptor lacks an entry"},
                                         RefusedModule{"NoProcessEntry", HOST_NULL_PROCESS_FILE,
                                                       "the module's descriptor lacks an entry"},
                                         RefusedModule{"EndlessPins", HOST_ENDLESS_PINS_FILE,
                                                       "the module describes more than 256 pins"}),
                         [](const testing::TestParamInfo<RefusedModule>& info) {
                             return info.param.name;
                         });

// A file without 'main' is refused by PluginLibrary itself, before any instance can be made.
TEST(LibraryWithoutMainTest, SaysExactlyWhatIsWrongWithWhichFile) {
    try {
        PluginLibrary library(HOST_NO_ENTRY_FILE);
        FAIL() << "the library was accepted";
    } catch (const HostError& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(HOST_NO_ENTRY_FILE) + ": not a plug-in, it exports no 'main'");
    }
}

// The values one build of the probe must report about itself. pins is the expected number of
// described pins.
struct ProbeBuild {
    const char* name;
    const char* file;
    int revision;
    uint32_t magic;
    int32_t interface_version;
    size_t pins;
};

void PrintTo(const ProbeBuild& param, std::ostream* out) {
    *out << param.name;
}

class ProbePropertiesTest : public testing::TestWithParam<ProbeBuild> {
protected:
    // Each test loads the library for the revision under test. The fixture can call GetParam while
    // it is being built.
    PluginLibrary m_library{GetParam().file};
};

// Fields the module describes are read as given. An output has neither default nor range (empty
// optionals), and the host-value pin has no variable.
TEST_P(ProbePropertiesTest, ReadsTheModuleAndEveryDescribedPin) {
    Instance instance(m_library);
    const ModuleInfo& info = instance.Info();
    EXPECT_EQ(info.magic, GetParam().magic);
    EXPECT_EQ(info.revision, GetParam().revision);
    EXPECT_EQ(info.interface_version, GetParam().interface_version);
    EXPECT_EQ(info.name, "Probe");
    EXPECT_EQ(info.identifier, "QX Host Probe");
    EXPECT_EQ(info.about_text, "Host test module\nOut = In + Choice");
    ASSERT_EQ(info.pins.size(), GetParam().pins);

    // Each pin's index equals its position. The checks below depend on this when they index
    // info.pins by pin number.
    for (size_t i = 0; i < info.pins.size(); ++i) {
        EXPECT_EQ(info.pins[i].index, static_cast<int32_t>(i));
    }
    const PinInfo& in = info.pins[probe::PIN_IN];
    EXPECT_EQ(in.name, "In");
    EXPECT_EQ(in.direction, DIR_IN);
    EXPECT_EQ(in.datatype, DT_FLOAT);
    EXPECT_EQ(in.default_text, "0");
    EXPECT_EQ(in.list_or_range, "10,-10,10,-10");
    EXPECT_NE(in.variable_address, nullptr);

    const PinInfo& choice = info.pins[probe::PIN_CHOICE];
    EXPECT_EQ(choice.datatype, DT_ENUM);
    EXPECT_EQ(choice.list_or_range, "A,B,C");

    const PinInfo& out = info.pins[probe::PIN_OUT];
    EXPECT_EQ(out.direction, DIR_OUT);
    EXPECT_FALSE(out.default_text.has_value());
    EXPECT_FALSE(out.list_or_range.has_value());

    const PinInfo& value = info.pins[probe::PIN_VALUE];
    EXPECT_EQ(value.datatype, DT_HOST_VALUE);
    EXPECT_EQ(value.variable_address, nullptr);
    EXPECT_EQ(value.flags, 0);
    // PIN_EXTRA is only checked for revision 2.
    if (GetParam().revision == 2) {
        const PinInfo& extra = info.pins[probe::PIN_EXTRA];
        EXPECT_EQ(extra.flags, PF_AUTODUPLICATE);
        EXPECT_EQ(extra.variable_address, nullptr);
    }
}

// Every float pin with a variable must find there a pointer to the buffer the host gave that pin.
// Pins without a variable are skipped, and a list pin has no buffer at all.
TEST_P(ProbePropertiesTest, WritesEachFloatPinsBufferIntoItsVariable) {
    Instance instance(m_library);
    for (const PinInfo& pin : instance.Info().pins) {
        if (pin.datatype == DT_FLOAT && pin.variable_address) {
            EXPECT_EQ(*static_cast<float**>(pin.variable_address), instance.Buffer(pin.index))
                << pin.name;
        }
    }
    EXPECT_THROW(instance.Buffer(probe::PIN_CHOICE), std::invalid_argument);
}

TEST_P(ProbePropertiesTest, SetsTheSampleRateAndBlockSize) {
    InstanceOptions options;
    options.sample_rate = 48000.0f;
    options.block_size = 32;
    Instance instance(m_library, options);
    instance.Open();
    // The probe answers a question only while it processes a block, so the block must run before
    // LastEcho can find the answer.
    Ask(instance, 3, probe::CODE_READ_SETTINGS);
    instance.RunBlock();

    const auto echo = LastEcho(instance, probe::CODE_READ_SETTINGS);
    ASSERT_TRUE(echo);
    // The probe echoes the block size in index and the sample rate as float bits in ptr.
    EXPECT_EQ(echo->index, 32);
    EXPECT_EQ(hosttest::FloatFromBits(echo->ptr), 48000.0f);
}

// Close drops the descriptor but keeps the records gathered so far. After it, running, setting a
// value or dispatching throws logic_error, while a second Close is accepted.
TEST_P(ProbePropertiesTest, CloseEndsTheInstanceAndKeepsItsRecords) {
    Instance instance(m_library, hosttest::SmallBlocks());
    instance.Open();
    instance.SetValue(probe::PIN_IN, 0.5f, 4);
    instance.RunBlock();
    instance.Close();

    EXPECT_EQ(instance.Descriptor(), nullptr);
    EXPECT_EQ(instance.StatusMessages().size(), 1u);
    EXPECT_FALSE(instance.Requests().empty());
    EXPECT_THROW(instance.RunBlock(), std::logic_error);
    EXPECT_THROW(instance.SetValue(probe::PIN_IN, 1.0f, 16), std::logic_error);
    EXPECT_THROW(instance.Dispatch(DISPATCH_EVENT_LIST_EMPTY), std::logic_error);
    EXPECT_NO_THROW(instance.Close());
}

// A close sent straight through Dispatch is answered with 1 and must end the instance just as
// Close does, so Open is refused afterwards.
TEST_P(ProbePropertiesTest, ClosingThroughDispatchEndsTheInstanceToo) {
    Instance instance(m_library);
    EXPECT_EQ(instance.Dispatch(DISPATCH_CLOSE), 1);
    EXPECT_EQ(instance.Descriptor(), nullptr);
    EXPECT_THROW(instance.Open(), std::logic_error);
}

// Revision 1 reports an interface version of 0.
INSTANTIATE_TEST_SUITE_P(
    Revisions, ProbePropertiesTest,
    testing::Values(ProbeBuild{"Revision1", HOST_PROBE_REV1_FILE, 1, MAGIC_REVISION_1, 0,
                               probe::PIN_COUNT_REVISION_1},
                    ProbeBuild{"Revision2", HOST_PROBE_REV2_FILE, 2, MAGIC_REVISION_2,
                               INTERFACE_VERSION_REVISION_2, probe::PIN_COUNT_REVISION_2}),
    [](const testing::TestParamInfo<ProbeBuild>& info) { return info.param.name; });

TEST(InstanceTest, RejectsABlockSizeWhoseBuffersCannotBeMade) {
    // A block and its guard samples must fit one int32_t count.
    PluginLibrary library(HOST_PROBE_REV1_FILE);
    // A size of 0 or −1 is no block. INT32_MAX and INT32_MAX − 3 leave no room for the guard
    // samples within an int32_t count.
    for (const int32_t block_size : {0, -1, INT32_MAX, INT32_MAX - 3}) {
        InstanceOptions options;
        options.block_size = block_size;
        EXPECT_THROW(Instance(library, options), std::invalid_argument) << block_size;
    }
}

TEST(InstanceTest, EachModuleIsFoundAgainByItsDescriptor) {
    // Every instance gets an input change at its own clock; each status its module sends
    // must land in that instance's records and nowhere else.
    PluginLibrary rev1(HOST_PROBE_REV1_FILE);
    PluginLibrary rev2(HOST_PROBE_REV2_FILE);
    std::vector<std::unique_ptr<Instance>> instances;
    // Even-numbered instances use revision 1 and odd-numbered ones revision 2. Instance i gets its
    // change at clock i, so each status names the instance that should receive it.
    for (uint32_t i = 0; i < 12; ++i) {
        instances.push_back(
            std::make_unique<Instance>(i % 2 ? rev2 : rev1, hosttest::SmallBlocks()));
        instances.back()->Open();
        instances.back()->SetValue(probe::PIN_IN, 0.5f, i);
    }
    // The blocks run in reverse order of creation, so records cannot come out right just by
    // matching running order to creation order.
    for (auto it = instances.rbegin(); it != instances.rend(); ++it) {
        (*it)->RunBlock();
    }
    for (uint32_t i = 0; i < instances.size(); ++i) {
        EXPECT_EQ(instances[i]->StatusMessages(),
                  (std::vector<StatusMessage>{{probe::PIN_OUT, PIN_STATIC, i}}))
            << "instance " << i;
        // Every pair of instances must hold different descriptors.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(instances[i]->Descriptor(), instances[j]->Descriptor());
        }
    }
}

// Makes, opens and runs a throwaway instance, and returns the serial the probe echoes, or −1 if no
// echo came. The instance is destroyed on return.
int32_t SerialOfNewInstance(PluginLibrary& library) {
    Instance instance(library);
    instance.Open();
    Ask(instance, 0, probe::CODE_READ_SERIAL);
    instance.RunBlock();
    const auto echo = LastEcho(instance, probe::CODE_READ_SERIAL);
    return echo ? static_cast<int32_t>(echo->ptr) : -1;
}

TEST(PluginLibraryTest, UnloadsOnceTheLastLoadOfAFileIsGone) {
    // The probe numbers its instances in a variable of the library: a fresh load counts from 1.
    auto first = std::make_unique<PluginLibrary>(HOST_PROBE_REV2_FILE);
    // A second load of the same file shares the loaded library, so its instance counts on to 2.
    // The first load, still held, then gives 3.
    EXPECT_EQ(SerialOfNewInstance(*first), 1);
    {
        PluginLibrary second(HOST_PROBE_REV2_FILE);
        EXPECT_EQ(SerialOfNewInstance(second), 2);
    }
    EXPECT_EQ(SerialOfNewInstance(*first), 3);
    // Dropping the first load removes the last load of the file, so the next load starts the count
    // again at 1.
    first.reset();

    PluginLibrary again(HOST_PROBE_REV2_FILE);
    // Path returns the path exactly as it was given.
    EXPECT_EQ(again.Path(), HOST_PROBE_REV2_FILE);
    EXPECT_NE(again.Entry(), nullptr);
    EXPECT_EQ(SerialOfNewInstance(again), 1);
}

} // namespace
