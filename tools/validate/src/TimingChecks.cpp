// Sample accuracy (the same events give the same output however the host cuts its blocks) and
// sleep honesty (a module that slept and was resumed gives what it would have given awake).
#include "Checks.h"
#include "ModuleSession.h"
#include "PinModel.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace qxvalidate {
namespace {

// The reference run is 24 blocks of 256, 6144 samples in all, with 40 input changes scheduled
// across it.
constexpr int32_t ACCURACY_BLOCK_SIZE = 256;
constexpr int32_t ACCURACY_BLOCKS = 24;
constexpr int ACCURACY_CHANGES = 40;

// Long runs with few changes: 120 blocks of 128 make 15360 samples for 14 changes, roughly one
// change per thousand samples.
constexpr int32_t SLEEP_BLOCK_SIZE = 128;
constexpr int32_t SLEEP_BLOCKS = 120;
constexpr int SLEEP_CHANGES = 14;

// A way to cut `total` samples into blocks: the next block's frames and offset, given the
// clock it starts at.
struct Partition {
    std::string name;
    // Every partition must return at least one frame while samples are left, or the driving loop
    // below would never end.
    std::function<std::pair<int32_t, int32_t>(uint32_t clock, int32_t left)> next;
};

// Turns a sample index counted from the run's start into an absolute clock, summed in 64 bits.
std::string Located(const ModuleSession& session, int32_t pin, int64_t sample, uint32_t start) {
    return PinLabel(session.Pins(), pin) + " at clock " +
           std::to_string(start + static_cast<uint64_t>(sample));
}

} // namespace

std::string CheckSampleAccuracy(CheckContext& context, Findings& findings) {
    Random random(context.seed, "sample-accuracy");
    // The start clock lies below 2^20 and is shared by every partition's session, so the same
    // schedule lands at the same clocks in each.
    const uint32_t start = random.Below(1u << 20);
    const int32_t total = ACCURACY_BLOCKS * ACCURACY_BLOCK_SIZE;
    const std::vector<InputChange> changes = MakeSchedule(
        random, start, static_cast<uint32_t>(total), ACCURACY_CHANGES, ACCURACY_BLOCK_SIZE);
    // The sorted change clocks are the points at which the last partition ends its blocks.
    std::vector<uint32_t> cuts;
    for (const InputChange& change : changes) {
        cuts.push_back(change.clock);
    }
    std::sort(cuts.begin(), cuts.end());
    const uint64_t partition_seed = random.Next();
    Random partition_random(partition_seed, "partition");

    const std::vector<Partition> partitions = {
        {"blocks of 256",
         [](uint32_t, int32_t left) {
             // Fixed blocks of 256 at offset 0, with the last block shrinking to what is left;
             // this partition runs first and becomes the reference.
             return std::make_pair(std::min(left, ACCURACY_BLOCK_SIZE), 0);
         }},
        {"random blocks at random offsets",
         [&](uint32_t, int32_t left) {
             // Frames from 1 to 256, capped by what is left, each block with its own random
             // offset.
             const int32_t frames =
                 std::min(left, partition_random.Between(1, ACCURACY_BLOCK_SIZE));
             return std::make_pair(frames, partition_random.Between(0, ACCURACY_BLOCK_SIZE));
         }},
        {"single samples", [](uint32_t, int32_t) { return std::make_pair(1, 0); }},
        {"blocks ending at every event",
         [&](uint32_t clock, int32_t left) {
             // upper_bound finds the first change strictly after the current clock, so a block
             // that starts on a change runs up to the next one: at clock 1000 with the next change
             // at 1010 the block is 10 frames. Past the last change, blocks fall back to 256.
             const auto next = std::upper_bound(cuts.begin(), cuts.end(), clock);
             int32_t frames = std::min(left, ACCURACY_BLOCK_SIZE);
             if (next != cuts.end()) {
                 frames = std::min(frames, static_cast<int32_t>(*next - clock));
             }
             return std::make_pair(frames, 0);
         }},
    };

    // Holds the first partition's session once it has run; each later session is compared against
    // its history and then dropped.
    std::unique_ptr<ModuleSession> reference;
    for (const Partition& partition : partitions) {
        SessionOptions options;
        options.block_size = ACCURACY_BLOCK_SIZE;
        options.start_clock = start;
        auto session = std::make_unique<ModuleSession>(*context.library, options);
        const std::vector<PinModel> pins = ModelPins(session->Pins());
        session->Open();
        // Every session replays the same changes with the same seed, so only the block cuts differ
        // between runs.
        Replay(*session, pins, context.seed, changes);
        // Runs until exactly total samples are processed, asking the partition for each block at
        // the clock the session has reached.
        for (int32_t left = total; left > 0;) {
            const auto [frames, offset] = partition.next(session->Clock(), left);
            session->RunBlock(frames, offset);
            left -= frames;
        }
        if (!reference) {
            reference = std::move(session);
            continue;
        }
        // FirstDifference gives a negative index when the two histories agree; otherwise it gives
        // the first sample where they part, which is reported with both values.
        for (const auto& [pin, samples] : reference->History()) {
            const std::vector<float>& other = session->History().at(pin);
            const int64_t at = FirstDifference(samples, other);
            if (at >= 0) {
                findings.Add(Located(*session, pin, at, start) + ": " +
                             SampleText(samples[static_cast<size_t>(at)]) + " in " +
                             partitions.front().name + ", " +
                             SampleText(other[static_cast<size_t>(at)]) + " in " + partition.name);
            }
        }
    }
    return std::to_string(ACCURACY_CHANGES) + " input changes over " + std::to_string(total) +
           " samples, alike in " + std::to_string(partitions.size()) + " block partitions";
}

std::string CheckSleep(CheckContext& context, Findings& findings) {
    Random random(context.seed, "sleep");
    const uint32_t start = random.Below(1u << 20);
    const int32_t total = SLEEP_BLOCKS * SLEEP_BLOCK_SIZE;
    // Few changes, far apart: the module has time to fall asleep between them.
    const std::vector<InputChange> changes =
        MakeSchedule(random, start, static_cast<uint32_t>(total), SLEEP_CHANGES, SLEEP_BLOCK_SIZE);

    // Slot 0 holds the session that honours sleep requests, and slot 1 the one that runs every
    // block regardless.
    std::unique_ptr<ModuleSession> sessions[2];
    for (const bool honour : {true, false}) {
        SessionOptions options;
        options.block_size = SLEEP_BLOCK_SIZE;
        options.start_clock = start;
        options.honour_sleep = honour;
        auto session = std::make_unique<ModuleSession>(*context.library, options);
        const std::vector<PinModel> pins = ModelPins(session->Pins());
        session->Open();
        Replay(*session, pins, context.seed, changes);
        for (int32_t block = 0; block < SLEEP_BLOCKS; ++block) {
            session->RunBlock(SLEEP_BLOCK_SIZE);
        }
        sessions[honour ? 0 : 1] = std::move(session);
    }
    const ModuleSession& slept = *sessions[0];
    const ModuleSession& awake = *sessions[1];
    // A module that never slept cannot be compared this way; the check returns with no findings,
    // so it passes with this summary.
    if (slept.BlocksSkipped() == 0) {
        return "the module never asked to sleep in " + std::to_string(SLEEP_BLOCKS) + " blocks";
    }
    for (const auto& [pin, samples] : slept.History()) {
        const std::vector<float>& expected = awake.History().at(pin);
        const int64_t at = FirstDifference(samples, expected);
        if (at < 0) {
            continue;
        }
        const uint32_t clock = start + static_cast<uint32_t>(at);
        const auto& starts = slept.SleepStarts();
        // upper_bound returns the first sleep start after the clock, so the one before it is the
        // latest at or before it: with starts 5000 and 9000 and a difference at 9100, the text
        // names 9000, while a difference before 5000 names none.
        const auto since = std::upper_bound(starts.begin(), starts.end(), clock);
        std::ostringstream text;
        text << Located(slept, pin, at, start) << ": "
             << SampleText(samples[static_cast<size_t>(at)]) << " from the module that slept";
        if (since != starts.begin()) {
            text << " (it asked to sleep at clock " << *std::prev(since) << ")";
        }
        text << ", " << SampleText(expected[static_cast<size_t>(at)]) << " from it kept awake";
        findings.Add(text.str());
    }
    return std::to_string(slept.BlocksSkipped()) + " of " + std::to_string(SLEEP_BLOCKS) +
           " blocks slept through, output alike to the module kept awake";
}

} // namespace qxvalidate
