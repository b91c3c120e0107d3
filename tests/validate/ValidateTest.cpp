// The validator passes the shipped plug-ins and a module that keeps every rule, and fails each
// faulty fixture on exactly the check for its fault.
#include "PluginFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using qxvalidate::CheckResult;
using qxvalidate::ValidationOptions;
using qxvalidate::ValidationReport;
using ::testing::HasSubstr;

namespace {

// One module and what validating it must show; label names the test.
struct ModuleCase {
    const char* label;
    const char* path;
    const char* failing_check; // empty: every check passes
    const char* seen;          // a piece of what the failing check reports
};

// Prints only the label in GoogleTest's parameter output.
void PrintTo(const ModuleCase& c, std::ostream* out) {
    *out << c.label;
}

// Each entry names the single check its module must fail and a piece of that check's first
// finding; an empty check means all must pass, and which entries exist and the function names they
// expect depend on the platform and the sanitizer build.
const ModuleCase MODULE_CASES[] = {
    {"panner", PANNER_PLUGIN_FILE, "", ""},
    {"clock", CLOCK_PLUGIN_FILE, "", ""},
    {"honest", VALIDATE_FIXTURE_HONEST_FILE, "", ""},
    {"honest_revision_1", VALIDATE_FIXTURE_HONEST_REV1_FILE, "", ""},
    {"unwritten", VALIDATE_FIXTURE_UNWRITTEN_FILE, "buffers", "left unwritten"},
    {"overrun", VALIDATE_FIXTURE_OVERRUN_FILE, "buffers", "outside the block"},
    {"boolean", VALIDATE_FIXTURE_BOOLEAN_FILE, "requests", "request 4 (index 0) answered 2"},
    {"record", VALIDATE_FIXTURE_RECORD_FILE, "pin-records", "pin index -1: the record changed"},
    {"leak", VALIDATE_FIXTURE_LEAK_FILE, "instances", "not freed by the time the close request"},
    {"load_leak", VALIDATE_FIXTURE_LOAD_LEAK_FILE, "reload", "not freed when it is unloaded"},
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the heap grows by 62 bytes per load of a library whose globals have
    // destructors, which the reload check sees; the same library passes without the sanitizer.
    {"standard_library", VALIDATE_FIXTURE_LIBRARY_FILE, "", ""},
#endif
    {"nan", VALIDATE_FIXTURE_NAN_FILE, "finite-output", "is NaN"},
    {"partition", VALIDATE_FIXTURE_PARTITION_FILE, "sample-accuracy", "in single samples"},
    {"denormal", VALIDATE_FIXTURE_DENORMAL_FILE, "denormals",
     "times as long as normal ones (limit 2; median of "},
    {"writes_input", VALIDATE_FIXTURE_WRITES_INPUT_FILE, "inputs-untouched",
     "after the process call; the host wrote"},
    {"stale_rate", VALIDATE_FIXTURE_STALE_RATE_FILE, "rate-change",
     "from the instance opened anew at"},
    {"rate_leak", VALIDATE_FIXTURE_RATE_LEAK_FILE, "rate-change",
     "memory allocated at an Open is not freed at the next one"},
    {"long_block", VALIDATE_FIXTURE_LONG_BLOCK_FILE, "long-blocks", "in longer blocks"},
    {"input_status", VALIDATE_FIXTURE_INPUT_STATUS_FILE, "statuses",
     "on pin 0 \"In\", which is not an output"},
    {"early_status", VALIDATE_FIXTURE_EARLY_STATUS_FILE, "statuses",
     "1000 samples before the first sample of the block being processed"},
    // Dishonest statuses are warned of (below), not failed.
    {"dishonest", VALIDATE_FIXTURE_DISHONEST_FILE, "", ""},
#if !defined(__SANITIZE_ADDRESS__)
    // Only a memory checker sees its read past a table (qxhost_validate_memcheck_*).
    {"read_past", VALIDATE_FIXTURE_READ_PAST_FILE, "", ""},
#endif
    {"shared_state", VALIDATE_FIXTURE_SHARED_STATE_FILE, "determinism",
     "from a second one run beside it"},
#if defined(_WIN32)
    // The plug-in's imports of the C runtime and kernel32 are watched.
    {"allocate", VALIDATE_FIXTURE_ALLOCATE_FILE, "realtime",
     "free called during process block 1 (Allocate.qxm+0x"},
    {"lock", VALIDATE_FIXTURE_LOCK_FILE, "realtime", "EnterCriticalSection called during process"},
    {"sleep", VALIDATE_FIXTURE_SLEEP_FILE, "realtime", "Sleep called during process"},
    {"print", VALIDATE_FIXTURE_PRINT_FILE, "realtime", "fputc called during process"},
    {"event_allocate", VALIDATE_FIXTURE_EVENT_ALLOCATE_FILE, "realtime",
     "free called during request 7, the event at sample "},
    {"block_hoard", VALIDATE_FIXTURE_BLOCK_HOARD_FILE, "realtime", "malloc called during process"},
#elif !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime owns the heap and lock functions: that build watches no calls.
    {"allocate", VALIDATE_FIXTURE_ALLOCATE_FILE, "realtime",
     "operator delete[] called during process block 1 (Allocate.so(+0x"},
    {"lock", VALIDATE_FIXTURE_LOCK_FILE, "realtime", "pthread_mutex_lock called during process"},
    {"sleep", VALIDATE_FIXTURE_SLEEP_FILE, "realtime", "nanosleep called during process"},
    {"print", VALIDATE_FIXTURE_PRINT_FILE, "realtime", "fprintf called during process"},
    {"event_allocate", VALIDATE_FIXTURE_EVENT_ALLOCATE_FILE, "realtime",
     "operator delete[] called during request 7, the event at sample "},
    // Freed at Close, so that no heap measurement sees it: only the audio path's watch does.
    {"block_hoard", VALIDATE_FIXTURE_BLOCK_HOARD_FILE, "realtime",
     "operator new called during process"},
#endif
};

class ModuleValidationTest : public ::testing::TestWithParam<ModuleCase> {};

// Runs every check and requires each to pass except the targeted one, and the report's verdict to
// agree.
TEST_P(ModuleValidationTest, FailsExactlyTheCheckForItsFault) {
    const ModuleCase& c = GetParam();
    ValidationOptions options;
    options.seed = TEST_SEED;
    // CHECKS_IN_PROCESS is true only under _WIN32.
    options.in_process = CHECKS_IN_PROCESS;
    const ValidationReport report = ValidateIgnoringLeaks(c.path, options);

    // One result per registered check: a check skipped or lost shows as a size mismatch.
    ASSERT_EQ(report.checks.size(), qxvalidate::Checks().size()) << ReportText(report);
    for (const CheckResult& check : report.checks) {
        // True for at most the one check whose name matches; an empty failing_check matches only a
        // check named by the empty string.
        const bool targeted = check.name == c.failing_check;
        EXPECT_EQ(check.passed, !targeted) << ReportText(report);
        // A targeted check that failed without findings still counts; seen is only compared when
        // present.
        if (targeted && !check.seen.empty()) {
            EXPECT_THAT(check.seen.front(), HasSubstr(c.seen));
        }
    }
    // The report passes exactly when no check was targeted.
    EXPECT_EQ(report.Passed(), std::string(c.failing_check).empty());
}

// The label becomes the test's parameter name.
INSTANTIATE_TEST_SUITE_P(Validate, ModuleValidationTest, ::testing::ValuesIn(MODULE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ValidateTest, ShippedPluginsPassUnderOtherSeedsToo) {
    // Two plug-ins under two seeds other than TEST_SEED, four validations, each limited to the
    // nine checks listed.
    for (const char* path : {PANNER_PLUGIN_FILE, CLOCK_PLUGIN_FILE}) {
        for (const uint64_t seed : {1ull, 0xFEEDFACEull}) {
            ValidationOptions options;
            options.seed = seed;
            options.checks = {"pin-counts",      "buffers",     "finite-output",
                              "sample-accuracy", "sleep",       "inputs-untouched",
                              "rate-change",     "long-blocks", "determinism"};
            const ValidationReport report = qxvalidate::Validate(path, options);
            EXPECT_TRUE(report.Passed()) << ReportText(report);
        }
    }
}

TEST(ValidateTest, DishonestStatusesAreWarnedOf) {
    ValidationOptions options;
    options.seed = TEST_SEED;
    options.checks = {"statuses"};
    const ValidationReport dishonest =
        qxvalidate::Validate(VALIDATE_FIXTURE_DISHONEST_FILE, options);
    ASSERT_EQ(dishonest.checks.size(), 1u);
    // The statuses check passes the dishonest fixture and carries both kinds of warning instead of
    // findings.
    EXPECT_TRUE(dishonest.checks[0].passed);
    EXPECT_THAT(dishonest.checks[0].warnings,
                ::testing::Contains(HasSubstr("announced static at clock ")));
    EXPECT_THAT(dishonest.checks[0].warnings,
                ::testing::Contains(HasSubstr("never moved while announced streaming")));
    const ValidationReport honest = qxvalidate::Validate(VALIDATE_FIXTURE_HONEST_FILE, options);
    // The honest fixture, under the same options, draws no warnings.
    EXPECT_THAT(honest.checks.at(0).warnings, ::testing::IsEmpty());
}

// Rounds after the first shuffle the checks and draw new seeds; the same seed repeats it all.
TEST(ValidateTest, RandomisedRoundsShuffleAndReseedReproducibly) {
    ValidationOptions options;
    options.seed = 17;
    options.checks = {"descriptor", "texts", "pin-records", "requests"};
    // Four rounds of four checks give 16 results, round r at indices 4r to 4r+3.
    options.repeat = 4;
    options.randomise = true;
    const ValidationReport report = qxvalidate::Validate(VALIDATE_FIXTURE_HONEST_FILE, options);
    ASSERT_EQ(report.checks.size(), 16u);
    // Orders and seeds are gathered into sets so that distinct values can be counted.
    std::set<std::vector<std::string>> orders;
    std::set<uint64_t> seeds;
    for (size_t round = 0; round < 4; ++round) {
        std::vector<std::string> order;
        for (size_t i = 0; i < 4; ++i) {
            const CheckResult& check = report.checks[round * 4 + i];
            order.push_back(check.name);
            // Every check in a round shares the seed of the round's first check.
            EXPECT_EQ(check.seed, report.checks[round * 4].seed) << "one seed per round";
        }
        orders.insert(order);
        seeds.insert(report.checks[round * 4].seed);
    }
    // The first round keeps the given seed 17; later rounds draw new ones, all four distinct, and
    // at least two of the four orders differ.
    EXPECT_EQ(report.checks[0].seed, 17u);
    EXPECT_GT(orders.size(), 1u);
    EXPECT_EQ(seeds.size(), 4u);
    // A second run with the same options must give the same names and seeds in the same positions.
    const ValidationReport again = qxvalidate::Validate(VALIDATE_FIXTURE_HONEST_FILE, options);
    for (size_t i = 0; i < report.checks.size(); ++i) {
        EXPECT_EQ(again.checks[i].name, report.checks[i].name);
        EXPECT_EQ(again.checks[i].seed, report.checks[i].seed);
    }
}

TEST(ValidateTest, SameSeedGivesTheSameFindings) {
    ValidationOptions options;
    options.seed = 7;
    options.checks = {"sample-accuracy", "buffers"};
    const ValidationReport first = qxvalidate::Validate(VALIDATE_FIXTURE_PARTITION_FILE, options);
    // Two runs from seed 7 on the partition fixture must report identical findings and sample
    // counts.
    const ValidationReport second = qxvalidate::Validate(VALIDATE_FIXTURE_PARTITION_FILE, options);
    ASSERT_EQ(first.checks.size(), 2u);
    ASSERT_EQ(second.checks.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(first.checks[i].seen, second.checks[i].seen);
        EXPECT_EQ(first.checks[i].samples, second.checks[i].samples);
    }
    // The fixture must actually fail, so the comparison covers findings rather than two empty
    // lists.
    EXPECT_FALSE(first.Passed());
}

TEST(ValidateTest, ACheckFindsTheSameWhicheverOthersRun) {
    ValidationOptions alone;
    alone.seed = 11;
    alone.checks = {"sample-accuracy"};
    ValidationOptions with_others = alone;
    with_others.checks = {"requests", "buffers", "sample-accuracy"};
    const ValidationReport single = qxvalidate::Validate(VALIDATE_FIXTURE_PARTITION_FILE, alone);
    const ValidationReport several =
        qxvalidate::Validate(VALIDATE_FIXTURE_PARTITION_FILE, with_others);
    ASSERT_EQ(single.checks.size(), 1u);
    ASSERT_EQ(several.checks.size(), 3u);
    // Results follow the order given in checks, so sample-accuracy is index 2 among three; its
    // findings must not depend on the checks run before it.
    EXPECT_EQ(single.checks[0].seen, several.checks[2].seen);
}

TEST(ValidateTest, PassedChecksSayWhatTheyCoveredOnlyWhenVerbose) {
    ValidationOptions options;
    options.checks = {"descriptor"};
    // Without verbose a passed check records no findings.
    EXPECT_TRUE(qxvalidate::Validate(CLOCK_PLUGIN_FILE, options).checks[0].seen.empty());
    options.verbose = true;
    const ValidationReport report = qxvalidate::Validate(CLOCK_PLUGIN_FILE, options);
    ASSERT_EQ(report.checks[0].seen.size(), 1u);
    // With verbose the passed descriptor check records one line, which includes the descriptor's
    // magic value.
    EXPECT_THAT(report.checks[0].seen[0], HasSubstr("magic 0x20E2E857"));
}

TEST(ValidateTest, FileThatDoesNotLoadFailsTheLoadCheck) {
    // Default options; the file does not load, so only the load check is reported, failed, naming
    // the file.
    const ValidationReport report = qxvalidate::Validate(MISSING_PLUGIN_FILE, {});
    ASSERT_EQ(report.checks.size(), 1u);
    EXPECT_EQ(report.checks[0].name, "load");
    EXPECT_FALSE(report.checks[0].passed);
    EXPECT_THAT(report.checks[0].seen.at(0), HasSubstr("Missing.qxm"));
    EXPECT_FALSE(report.Passed());
}

TEST(ValidateTest, UnknownCheckNameIsRefused) {
    ValidationOptions options;
    options.checks = {"buffers", "speed"};
    // One unknown name among known ones makes the call throw std::invalid_argument instead of
    // returning a report.
    EXPECT_THROW(qxvalidate::Validate(CLOCK_PLUGIN_FILE, options), std::invalid_argument);
}

} // namespace
