// The fast generator against the per-frame oracle: every output bit, every written frame and the
// final state, over boundary grids, random cases and chains of calls.
//
// QX_CLOCK_KERNEL_CASES sets the number of random cases (default 20000; chains get a tenth of
// it), QX_CLOCK_KERNEL_SEED the random seed.
#include "ClockGenerator.h"
#include "ReferenceClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SENTINEL = 0x7FC0DEADu; // a NaN no generator writes
constexpr int32_t GUARD = 8;               // frames after the block that must stay untouched

uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Case {
    uint32_t phase;
    uint32_t count;
    uint32_t increment;
    uint32_t threshold;
    int32_t frames;
};

std::string Describe(const Case& c) {
    std::ostringstream text;
    text << std::hex << "phase 0x" << c.phase << ", count 0x" << c.count << ", increment 0x"
         << c.increment << ", threshold 0x" << c.threshold << std::dec << ", frames " << c.frames;
    return text.str();
}

struct Render {
    std::vector<uint32_t> clock;
    std::vector<uint32_t> impulse;
    ClockState state;
};

// Where a generator writes: either output may be left out (null), and the block may start at
// any float of the buffer, as a stretch after an event does.
struct Outputs {
    bool clock = true;
    bool impulse = true;
    int32_t offset = 0; // floats before the block; like those after it, they stay untouched
};

// Runs one generator on buffers filled with SENTINEL.
template <class Generator>
Render Generate(Generator generator, const Case& c, const Outputs& outputs = {}) {
    const auto size = static_cast<size_t>(outputs.offset + c.frames + GUARD);
    Render r;
    r.clock.assign(size, SENTINEL);
    r.impulse.assign(size, SENTINEL);
    std::vector<float> clock(size);
    std::vector<float> impulse(size);
    std::memcpy(clock.data(), r.clock.data(), size * sizeof(float));
    std::memcpy(impulse.data(), r.impulse.data(), size * sizeof(float));
    r.state = ClockState{c.phase, c.count};
    generator(r.state, c.increment, c.threshold,
              outputs.clock ? clock.data() + outputs.offset : nullptr,
              outputs.impulse ? impulse.data() + outputs.offset : nullptr, c.frames);
    std::memcpy(r.clock.data(), clock.data(), size * sizeof(float));
    std::memcpy(r.impulse.data(), impulse.data(), size * sizeof(float));
    return r;
}

// What the comparisons have covered, printed at the end of the run.
struct Tally {
    uint64_t cases = 0;
    uint64_t frames = 0;
};
Tally g_tally;

class TallyReport : public ::testing::Environment {
public:
    void TearDown() override {
        std::cout << "compared with the oracle: " << g_tally.cases << " cases, " << g_tally.frames
                  << " frames\n";
    }
};
const auto* const g_tally_report = ::testing::AddGlobalTestEnvironment(new TallyReport);

::testing::AssertionResult SameBits(const char* what, const std::vector<uint32_t>& fast,
                                    const std::vector<uint32_t>& oracle) {
    for (size_t i = 0; i < oracle.size(); ++i) {
        if (fast[i] != oracle[i]) {
            return ::testing::AssertionFailure()
                   << what << " differs at frame " << i << ": 0x" << std::hex << fast[i]
                   << " instead of 0x" << oracle[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Matches(const Case& c, const Outputs& outputs = {}) {
    const Render fast = Generate(RenderClock, c, outputs);
    const Render oracle = Generate(RenderClockReference, c, outputs);
    ++g_tally.cases;
    g_tally.frames += static_cast<uint64_t>(std::max(c.frames, 0));
    for (auto result : {SameBits("clock", fast.clock, oracle.clock),
                        SameBits("impulse", fast.impulse, oracle.impulse)}) {
        if (!result) {
            return result << " (" << Describe(c) << ")";
        }
    }
    if (fast.state.phase != oracle.state.phase ||
        fast.state.cycle_count != oracle.state.cycle_count) {
        return ::testing::AssertionFailure()
               << std::hex << "final state phase 0x" << fast.state.phase << " count 0x"
               << fast.state.cycle_count << " instead of 0x" << oracle.state.phase << " / 0x"
               << oracle.state.cycle_count << std::dec << " (" << Describe(c) << ")";
    }
    return ::testing::AssertionSuccess();
}

// Besides the edges of the range and the musical rates: half cycles of 16 and 32 frames, where
// the generator switches between filling runs and computing each frame, on both sides.
const uint32_t INCREMENTS[] = {
    0,
    1,
    2,
    59,
    97391,
    194783,
    9739155u,
    0x7FFFFFFFu,
    0x80000000u,
    0x80000001u,
    0xFFFFFFFFu,
    0u - 97391u,
    0x55555556u,
    0xAAAAAAABu,
    0x12345679u,
    0x4000000u,
    0x4000001u,
    0x8000000u,
    0u - 0x4000000u,
    0u - 0x4000001u,
};

const uint32_t THRESHOLDS[] = {0, 1, 2, 3, 16, 32, 0xFFFFFFFEu, 0xFFFFFFFFu};

const int32_t LENGTHS[] = {1, 2, 3, 63, 64, 1000, 4096};

// Phases at the edges that matter for this increment: the wrap, the half-cycle step, and one
// frame before each.
std::vector<uint32_t> PhasesFor(uint32_t increment) {
    return {0,
            1,
            0x7FFFFFFFu,
            0x80000000u,
            0x80000001u,
            0xFFFFFFFFu,
            0u - increment,
            0u - increment - 1u,
            0x80000000u - increment};
}

std::vector<uint32_t> CountsFor(uint32_t threshold) {
    return {0, 1, threshold - 1u, threshold, CLOCK_COUNT_ARMED, 0xFFFFFFFFu};
}

TEST(ClockGenerator, MatchesOracleOnBoundaryGrid) {
    int failures = 0;
    for (uint32_t increment : INCREMENTS) {
        for (uint32_t threshold : THRESHOLDS) {
            for (uint32_t phase : PhasesFor(increment)) {
                for (uint32_t count : CountsFor(threshold)) {
                    for (int32_t frames : LENGTHS) {
                        const auto result = Matches({phase, count, increment, threshold, frames});
                        EXPECT_TRUE(result);
                        if (!result && ++failures == 10) {
                            FAIL() << "stopping after 10 mismatches";
                        }
                    }
                }
            }
        }
    }
}

// Draws increments, thresholds, phases, counts and lengths from the boundary values, their
// neighbourhoods and the whole 32-bit range.
class CaseSource {
public:
    explicit CaseSource(uint64_t seed) : m_random(seed) {}

    Case Next() {
        Case c;
        c.increment = Increment();
        c.threshold = Threshold();
        c.phase = Phase(c.increment);
        c.count = Count(c.threshold);
        c.frames = Length();
        return c;
    }

    uint32_t Increment() {
        switch (Below(6)) {
        case 0:
            return Near(INCREMENTS[Below(std::size(INCREMENTS))]);
        case 1:
            return Word(); // anything, half of them backward
        case 2:
            return Word() >> Below(32); // every magnitude, mostly small
        case 3:
            return 0u - (Word() >> Below(32)); // backward, every magnitude
        case 4:
            return Near(0x80000000u);
        default:
            return Below(4000000); // audible and sub-audible rates
        }
    }

    uint32_t Threshold() {
        switch (Below(4)) {
        case 0:
            return Near(THRESHOLDS[Below(std::size(THRESHOLDS))]);
        case 1:
            return Below(40);
        case 2:
            return Word() >> Below(32);
        default:
            return Word();
        }
    }

    uint32_t Phase(uint32_t increment) {
        const std::vector<uint32_t> edges = PhasesFor(increment);
        return Below(3) == 0 ? Word() : Near(edges[Below(edges.size())]);
    }

    uint32_t Count(uint32_t threshold) {
        const std::vector<uint32_t> counts = CountsFor(threshold);
        return Below(3) == 0 ? Word() : Near(counts[Below(counts.size())]);
    }

    int32_t Length() {
        switch (Below(3)) {
        case 0:
            return static_cast<int32_t>(1 + Below(8));
        case 1:
            return static_cast<int32_t>(1 + Below(256));
        default:
            return static_cast<int32_t>(1 + Below(4096));
        }
    }

    uint32_t Below(uint64_t bound) { return static_cast<uint32_t>(m_random() % bound); }

private:
    uint32_t Word() { return static_cast<uint32_t>(m_random()); }
    uint32_t Near(uint32_t value) { return value + Below(9) - 4u; }

    std::mt19937_64 m_random;
};

const uint64_t SEED = EnvironmentNumber("QX_CLOCK_KERNEL_SEED", 20240611);
const uint64_t RANDOM_CASES = EnvironmentNumber("QX_CLOCK_KERNEL_CASES", 20000);

TEST(ClockGenerator, MatchesOracleOnRandomCases) {
    CaseSource source(SEED);
    int failures = 0;
    for (uint64_t n = 0; n < RANDOM_CASES; ++n) {
        const auto result = Matches(source.Next());
        EXPECT_TRUE(result) << "seed " << SEED << ", case " << n;
        if (!result && ++failures == 10) {
            FAIL() << "stopping after 10 mismatches";
        }
    }
}

// A stretch may start at any float of the host's buffer, and the runs are written in aligned
// groups, so every misalignment takes its own way through the fills.
TEST(ClockGenerator, MatchesOracleAtEveryBufferAlignment) {
    CaseSource source(SEED + 3);
    int failures = 0;
    for (uint64_t n = 0; n < RANDOM_CASES / 4 && failures < 10; ++n) {
        const Case c = source.Next();
        for (int32_t offset : {1, 2, 3}) {
            const auto result = Matches(c, Outputs{true, true, offset});
            EXPECT_TRUE(result) << "seed " << SEED + 3 << ", case " << n << ", offset " << offset;
            if (!result) {
                ++failures;
            }
        }
    }
}

// The module calls the generator once per stretch with the increment and threshold of that
// stretch, carrying the state across: a wrap made with the old increment meets the new one.
TEST(ClockGenerator, MatchesOracleOverChainedCalls) {
    CaseSource source(SEED + 1);
    int failures = 0;
    for (uint64_t chain = 0; chain < RANDOM_CASES / 10 && failures < 10; ++chain) {
        Case c = source.Next();
        ClockState carried{c.phase, c.count};
        int32_t offset = 0; // the stretches follow each other in one buffer
        const uint32_t calls = 2 + source.Below(20);
        for (uint32_t call = 0; call < calls; ++call) {
            c.phase = carried.phase;
            c.count = carried.cycle_count;
            const auto result = Matches(c, Outputs{true, true, offset});
            EXPECT_TRUE(result) << "seed " << SEED + 1 << ", chain " << chain << ", call " << call;
            if (!result) {
                ++failures;
                break;
            }
            carried = Generate(RenderClockReference, c).state;
            // A new rate, count limit and stretch length for the next call, sometimes only one.
            if (source.Below(2) == 0) {
                c.increment = source.Increment();
            }
            if (source.Below(2) == 0) {
                c.threshold = source.Threshold();
            }
            offset = (offset + c.frames) % 4;
            c.frames = source.Length();
        }
    }
}

// An output the host never connected is skipped; the other output and the state go on as if
// both had been written.
TEST(ClockGenerator, NullOutputsAdvanceTheSameState) {
    CaseSource source(SEED + 2);
    for (int n = 0; n < 2000; ++n) {
        const Case c = source.Next();
        EXPECT_TRUE(Matches(c, Outputs{false, true}));
        EXPECT_TRUE(Matches(c, Outputs{true, false}));
        EXPECT_TRUE(Matches(c, Outputs{false, false}));
    }
}

TEST(ClockGenerator, EmptyOrNegativeLengthTouchesNothing) {
    for (int32_t frames : {0, -1, -4096}) {
        const Case c{0x1234u, 7u, 97391u, 16u, frames};
        std::vector<float> clock(GUARD);
        std::vector<float> impulse(GUARD);
        std::memset(clock.data(), 0x55, clock.size() * sizeof(float));
        std::memset(impulse.data(), 0x55, impulse.size() * sizeof(float));
        const std::vector<float> untouched = clock;
        ClockState state{c.phase, c.count};
        RenderClock(state, c.increment, c.threshold, clock.data(), impulse.data(), frames);
        EXPECT_EQ(state.phase, c.phase);
        EXPECT_EQ(state.cycle_count, c.count);
        EXPECT_EQ(0, std::memcmp(clock.data(), untouched.data(), clock.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(impulse.data(), untouched.data(), impulse.size() * sizeof(float)));
    }
}

// A long stretch, far past one buffer of the host's, with many cycles and impulses inside.
TEST(ClockGenerator, MatchesOracleOverLongStretches) {
    for (const Case& c :
         {Case{0, CLOCK_COUNT_ARMED, 97391u, 16u, 1 << 22},
          Case{0, CLOCK_COUNT_ARMED, 0u - 97391u, 16u, 1 << 22},
          Case{0x7FFFFFFFu, 0, 2147483u, 1u, 1 << 22}, Case{0, 0, 0x7FFFFFFFu, 3u, 1 << 20}}) {
        EXPECT_TRUE(Matches(c));
    }
}

} // namespace
