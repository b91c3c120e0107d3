// A module behaves the same however the host treats it within the rules: its inputs are the
// host's and stay as written; a new sample rate or block size between Opens makes it what a
// fresh instance at those values is; blocks longer than the size it was told give what the same
// samples cut into blocks of that size give; and two instances, or two runs, given the same
// inputs give the same bits.
#include "Checks.h"
#include "MemoryUsage.h"
#include "ModuleSession.h"
#include "PinModel.h"

#include <algorithm>
#include <sstream>

namespace qxvalidate {
namespace {

constexpr int32_t BLOCK_SIZE = 128;
constexpr int BLOCKS = 16;
constexpr int CHANGES = 12;
// Opens at new rates after which the heap must not have grown, and the growth allowed on
// average per Open (as the instances check allows per instance).
constexpr int REOPENS = 70;
constexpr int64_t TOLERANCE_PER_REOPEN = 8;

// Compares what each output produced in `actual` from history element `actual_from` on with
// what it produced in `expected` from `expected_from` on; both start at sample clock `clock`.
void Compare(const ModuleSession& expected, size_t expected_from, const std::string& expected_name,
             const ModuleSession& actual, size_t actual_from, const std::string& actual_name,
             uint32_t clock, Findings& findings) {
    for (const auto& [pin, samples] : expected.History()) {
        const std::vector<float> want(samples.begin() + static_cast<std::ptrdiff_t>(expected_from),
                                      samples.end());
        const std::vector<float>& other = actual.History().at(pin);
        const std::vector<float> got(other.begin() + static_cast<std::ptrdiff_t>(actual_from),
                                     other.end());
        const int64_t at = FirstDifference(want, got);
        if (at >= 0) {
            const size_t index = static_cast<size_t>(at);
            findings.Add(PinLabel(expected.Pins(), pin) + " at clock " +
                         std::to_string(clock + static_cast<uint32_t>(at)) + ": " +
                         (index < want.size() ? SampleText(want[index]) : "nothing") + " " +
                         expected_name + ", " +
                         (index < got.size() ? SampleText(got[index]) : "nothing") + " " +
                         actual_name);
        }
    }
}

void RunBlocks(ModuleSession& session, int32_t total, int32_t size) {
    for (int32_t left = total; left > 0; left -= size) {
        session.RunBlock(std::min(left, size));
    }
}

// The size of every history, for comparing what comes after.
size_t HistoryLength(const ModuleSession& session) {
    return session.History().empty() ? 0 : session.History().begin()->second.size();
}

} // namespace

std::string CheckInputsUntouched(CheckContext& context, Findings& findings) {
    Random random(context.seed, "inputs-untouched");
    int blocks = 0;
    for (const int32_t size : {1, 17, BLOCK_SIZE, 1000}) {
        for (const bool streams : {true, false}) {
            SessionOptions options;
            options.block_size = size;
            options.watch_inputs = true;
            options.start_clock = random.Below(1u << 20);
            ModuleSession session(*context.library, options);
            const std::vector<PinModel> pins = ModelPins(session.Pins());
            session.Open();
            SetAllInputs(session, pins, random, session.Clock(), streams);
            ChangeOneInput(session, pins, random, session.Clock() + random.Below(2 * size));
            for (int block = 0; block < 6; ++block, ++blocks) {
                const int32_t frames = block < 2 ? size : random.Between(1, size);
                session.RunBlock(frames, random.Between(0, session.Capacity() - frames));
            }
            for (const InputFault& fault : session.InputFaults()) {
                findings.Add(PinLabel(session.Pins(), fault.pin) + " at clock " +
                             std::to_string(fault.clock) + " holds " + SampleText(fault.found) +
                             " after the process call; the host wrote " +
                             SampleText(fault.written) + " (block size " + std::to_string(size) +
                             ")");
            }
        }
    }
    return std::to_string(blocks) + " blocks at offsets, inputs streaming and static, every input "
                                    "sample of each block as the host wrote it";
}

std::string CheckRateChange(CheckContext& context, Findings& findings) {
    Random random(context.seed, "rate-change");
    for (const float rate : SampleRateGrid()) {
        const int32_t size = random.Between(16, 2 * BLOCK_SIZE);
        SessionOptions first;
        first.block_size = BLOCK_SIZE;
        first.longest_block = size;
        first.start_clock = random.Below(1u << 20);
        ModuleSession changed(*context.library, first);
        const std::vector<PinModel> pins = ModelPins(changed.Pins());
        changed.Open();
        SetAllInputs(changed, pins, random, changed.Clock(), random.OneIn(2));
        RunBlocks(changed, 4 * BLOCK_SIZE, BLOCK_SIZE);

        changed.Request(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, rate);
        changed.Request(DISPATCH_BLOCK_SIZE, 0, size);
        changed.Open();
        const uint32_t reopened = changed.Clock();
        const size_t before = HistoryLength(changed);
        const uint64_t seed = random.Next();
        const std::vector<InputChange> changes =
            MakeSchedule(random, reopened, static_cast<uint32_t>(BLOCKS * size), CHANGES, size);
        const bool streams = random.OneIn(2);
        Replay(changed, pins, seed, changes, streams);
        RunBlocks(changed, BLOCKS * size, size);

        // Created once the other is done with, as a host that swaps instances would.
        SessionOptions second;
        second.sample_rate = rate;
        second.block_size = size;
        second.start_clock = reopened;
        ModuleSession fresh(*context.library, second);
        fresh.Open();
        Replay(fresh, pins, seed, changes, streams);
        RunBlocks(fresh, BLOCKS * size, size);
        std::ostringstream setting;
        setting << "from the instance opened anew at " << rate << " Hz, block size " << size;
        Compare(fresh, 0, "from a fresh instance", changed, before, setting.str(), reopened,
                findings);
    }

    // The heap over Opens at changing rates: what a module allocates for a rate it must free
    // when the next one comes.
    SessionOptions quiet;
    quiet.kept_requests = 0;
    ModuleSession session(*context.library, quiet);
    const auto reopen = [&](int i) {
        const std::vector<float>& rates = SampleRateGrid();
        session.Request(DISPATCH_SAMPLE_RATE, 0, 0, nullptr,
                        rates[static_cast<size_t>(i) % rates.size()]);
        session.Open();
    };
    for (int i = 0; i < 10; ++i) {
        reopen(i);
    }
    const std::optional<int64_t> before = HeapBytesInUse();
    for (int i = 0; i < REOPENS; ++i) {
        reopen(i);
    }
    const std::optional<int64_t> after = HeapBytesInUse();
    std::string heap = "the heap not measured on this platform";
    if (before && after) {
        const int64_t growth = *after - *before;
        heap = "the heap grew by " + std::to_string(growth) + " bytes over " +
               std::to_string(REOPENS) + " Opens at changing rates";
        if (growth > TOLERANCE_PER_REOPEN * REOPENS) {
            findings.Add(heap + ": memory allocated at an Open is not freed at the next one");
        }
    }
    return "re-opened at each of " + std::to_string(SampleRateGrid().size()) +
           " rates with a new block size, alike to a fresh instance; " + heap;
}

std::string CheckLongBlocks(CheckContext& context, Findings& findings) {
    Random random(context.seed, "long-blocks");
    const int32_t announced = random.Between(16, 64);
    const int32_t total = BLOCKS * announced;
    const uint32_t start = random.Below(1u << 20);
    // Changes on the announced blocks' boundaries: the cut blocks have no stretch that the longer
    // ones do not have too.
    std::vector<InputChange> changes =
        MakeSchedule(random, start, static_cast<uint32_t>(total), CHANGES, announced);
    for (InputChange& change : changes) {
        change.clock -= (change.clock - start) % static_cast<uint32_t>(announced);
    }
    const bool streams = random.OneIn(2);

    // One after the other, each opened when the one before is done.
    SessionOptions options;
    options.block_size = announced;
    options.start_clock = start;
    ModuleSession cut(*context.library, options);
    const std::vector<PinModel> pins = ModelPins(cut.Pins());
    cut.Open();
    Replay(cut, pins, context.seed, changes, streams);
    RunBlocks(cut, total, announced);

    options.longest_block = 4 * announced;
    ModuleSession whole(*context.library, options);
    whole.Open();
    Replay(whole, pins, context.seed, changes, streams);
    int longer = 0;
    for (int32_t left = total; left > 0;) {
        const int32_t frames = std::min(left, random.Between(announced + 1, 4 * announced));
        whole.RunBlock(frames, random.Between(0, whole.Capacity() - frames));
        left -= frames;
        longer += frames > announced ? 1 : 0;
    }
    Compare(cut, 0, "in blocks of the announced " + std::to_string(announced), whole, 0,
            "in longer blocks", start, findings);
    return std::to_string(longer) + " blocks of up to 4 times the announced " +
           std::to_string(announced) + " samples, alike to the same samples in blocks of it";
}

std::string CheckDeterminism(CheckContext& context, Findings& findings) {
    Random random(context.seed, "determinism");
    const uint32_t start = random.Below(1u << 20);
    const int32_t total = BLOCKS * BLOCK_SIZE;
    const std::vector<InputChange> changes =
        MakeSchedule(random, start, static_cast<uint32_t>(total), CHANGES, BLOCK_SIZE);
    const bool streams = random.OneIn(2);
    SessionOptions options;
    options.block_size = BLOCK_SIZE;
    options.start_clock = start;
    const auto begin = [&](ModuleSession& session) {
        session.Open();
        Replay(session, ModelPins(session.Pins()), context.seed, changes, streams);
    };

    // Two instances side by side, their blocks taking turns; then a third alone.
    ModuleSession first(*context.library, options);
    ModuleSession second(*context.library, options);
    begin(first);
    begin(second);
    for (int32_t left = total; left > 0; left -= BLOCK_SIZE) {
        first.RunBlock(std::min(left, BLOCK_SIZE));
        second.RunBlock(std::min(left, BLOCK_SIZE));
    }
    ModuleSession again(*context.library, options);
    begin(again);
    RunBlocks(again, total, BLOCK_SIZE);
    Compare(first, 0, "from the first instance", second, 0, "from a second one run beside it",
            start, findings);
    Compare(first, 0, "from the first run", again, 0, "from a second run", start, findings);
    return "two instances side by side and a second run, " + std::to_string(total) +
           " samples with " + std::to_string(CHANGES) + " input changes, alike to the bit";
}

} // namespace qxvalidate
