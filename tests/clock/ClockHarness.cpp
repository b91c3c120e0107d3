/*
 * Runs the clock plug-in through the test host and turns its output samples into edge and impulse
 * frames. It also computes the same frames in closed form and compares the two. Listen drives an
 * instance block by block and decodes each sample by its exact float bits. PredictForward and
 * PredictBackward build a Heard from integer phase arithmetic. SameRhythm checks the
 * foreign-sample count and the starting level, then uses SameFrames to name the first list that
 * differs.
 */
#include "ClockHarness.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace clocktest {
namespace {

constexpr uint32_t BITS_HIGH = 0x3F000000u; // +0.5
constexpr uint32_t BITS_LOW = 0xBF000000u;  // -0.5
constexpr uint32_t BITS_OFF = 0u;           // 0.0
// Held in 64 bits so that m * HALF and m * CYCLE do not wrap for the many cycles of a long run.
constexpr uint64_t HALF = uint64_t(1) << 31;
constexpr uint64_t CYCLE = uint64_t(1) << 32;

uint32_t Bits(float sample) {
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return bits;
}

// Frame n holds phase n * increment, so this gives the first frame whose phase reaches a target.
// For example, ceil(2^31 / 97391) = 22051, because 22050 frames reach only 2147471550.
uint64_t CeilDiv(uint64_t numerator, uint64_t denominator) {
    return (numerator + denominator - 1) / denominator;
}

::testing::AssertionResult SameFrames(const char* what, const std::vector<int64_t>& heard,
                                      const std::vector<int64_t>& predicted) {
    const size_t common = std::min(heard.size(), predicted.size());
    const auto differ = std::mismatch(heard.begin(), heard.begin() + common, predicted.begin());
    const size_t at = static_cast<size_t>(differ.first - heard.begin());
    // Equal only when no entry differs and neither list has entries left over.
    if (at == common && heard.size() == predicted.size()) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    failure << what << ": heard " << heard.size() << ", predicted " << predicted.size();
    if (at < common) {
        failure << "; entry " << at << " heard at frame " << heard[at] << ", predicted at "
                << predicted[at];
    } else if (at < heard.size()) {
        failure << "; first extra heard at frame " << heard[at];
    } else {
        failure << "; first missing at frame " << predicted[at];
    }
    return failure;
}

} // namespace

qxcore::PluginLibrary& ClockLibrary() {
    // Loaded on the first call and shared by every later caller.
    static qxcore::PluginLibrary library(PLUGIN_PATH);
    return library;
}

Heard Listen(qxcore::Instance& instance, int64_t frames) {
    Heard heard;
    // The first sample only sets starts_high and records no edge, because done is still 0 then.
    bool high = true;
    for (int64_t done = 0; done < frames;) {
        // The last block is cut short so that exactly `frames` frames are run.
        const int32_t length =
            static_cast<int32_t>(std::min<int64_t>(instance.Options().block_size, frames - done));
        instance.RunBlock(length);
        const float* clock = instance.Buffer(CLOCK_CLOCK);
        const float* impulse = instance.Buffer(CLOCK_IMPULSE);
        for (int32_t i = 0; i < length; ++i, ++done) {
            const uint32_t level = Bits(clock[i]);
            if (level == BITS_HIGH || level == BITS_LOW) {
                const bool now_high = level == BITS_HIGH;
                if (done == 0) {
                    heard.starts_high = now_high;
                } else if (now_high != high) {
                    (now_high ? heard.rising : heard.falling).push_back(done);
                }
                high = now_high;
            } else {
                ++heard.foreign_samples;
            }
            const uint32_t pulse = Bits(impulse[i]);
            if (pulse == BITS_HIGH) {
                heard.impulses.push_back(done);
            } else if (pulse != BITS_OFF) {
                ++heard.foreign_samples;
            }
        }
    }
    return heard;
}

Heard PredictForward(const std::vector<Segment>& segments, uint32_t threshold, int64_t frames) {
    // A threshold of 0 could never be reached by ++starts, so it is rejected; EveryFrame covers
    // that case.
    if (segments.empty() || !segments.front().restart || threshold == 0) {
        throw std::logic_error("the prediction starts with a restart and needs a threshold");
    }
    Heard predicted;
    uint64_t phase = 0;  // unwrapped
    uint64_t starts = 0; // cycle starts since the last impulse
    uint32_t previous_increment = 0;
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        const int64_t begin = segment.from;
        const int64_t end = s + 1 < segments.size() ? segments[s + 1].from : frames;
        const uint64_t increment = segment.increment;
        if (increment >= HALF) {
            throw std::logic_error("forward prediction needs increments below 2^31");
        }
        if (segment.restart) {
            // Phase 0 is high, so a restart while the clock is in an odd half cycle (low) rises at
            // that frame. At frame 0 the clock is already counted as starting high.
            if (begin > 0 && (phase / HALF) % 2 == 1) {
                predicted.rising.push_back(begin);
            }
            phase = 0;
            starts = 0;
            predicted.impulses.push_back(begin);
        } else if (phase % CYCLE < std::max<uint64_t>(increment, previous_increment)) {
            throw std::logic_error("a segment begins where its first frame may start a cycle");
        }
        if (increment > 0) {
            // Each multiple of 2^31 that the phase passes is an edge: odd multiples fall and even
            // ones rise. Counting starts from the next multiple above the current phase.
            for (uint64_t m = phase / HALF + 1;; ++m) {
                const int64_t frame =
                    begin + static_cast<int64_t>(CeilDiv(m * HALF - phase, increment));
                if (frame >= end) {
                    break;
                }
                (m % 2 == 1 ? predicted.falling : predicted.rising).push_back(frame);
            }
            for (uint64_t m = phase / CYCLE + 1;; ++m) {
                const int64_t frame =
                    begin + static_cast<int64_t>(CeilDiv(m * CYCLE - phase, increment));
                if (frame >= end) {
                    break;
                }
                // Each multiple of 2^32 that is passed starts a cycle, and every threshold-th
                // start sounds an impulse.
                if (++starts == threshold) {
                    predicted.impulses.push_back(frame);
                    starts = 0;
                }
            }
        }
        phase += static_cast<uint64_t>(end - begin) * increment;
        previous_increment = segment.increment;
    }
    return predicted;
}

Heard PredictBackward(uint32_t increment, uint32_t threshold, int64_t frames) {
    if (increment <= HALF || threshold == 0) {
        throw std::logic_error("backward prediction needs an increment above 2^31");
    }
    // Frame n lies n * step below 0, taken modulo 2^32.
    const uint64_t step = CYCLE - increment;
    Heard predicted;
    for (uint64_t k = 0;; ++k) {
        // Frame n lies n * step below 0. It falls at the first n with n * step above k * 2^32, and
        // rises at the first n above k * 2^32 + 2^31. With k = 0 the first fall is at frame 1.
        const int64_t falls = static_cast<int64_t>(k * CYCLE / step + 1);
        const int64_t rises = static_cast<int64_t>((k * CYCLE + HALF) / step + 1);
        if (falls < frames) {
            predicted.falling.push_back(falls);
        }
        if (rises < frames) {
            predicted.rising.push_back(rises);
        }
        // Ends the loop only when both sequences are past the end, since falls and rises
        // alternate.
        if (falls >= frames && rises >= frames) {
            break;
        }
    }
    // Open arms the impulse, so frame 0 always sounds.
    predicted.impulses.push_back(0);
    uint64_t starts = 0;
    auto fall = predicted.falling.begin();
    for (int64_t n = 1; n < frames; ++n) {
        // Falling frames are skipped because they are not cycle starts. `fall` walks the ascending
        // fall list alongside n.
        if (fall != predicted.falling.end() && *fall == n) {
            ++fall;
            continue;
        }
        if (++starts == threshold) {
            predicted.impulses.push_back(n);
            starts = 0;
        }
    }
    return predicted;
}

std::vector<int64_t> EveryFrame(int64_t frames) {
    std::vector<int64_t> all(static_cast<size_t>(frames));
    for (int64_t n = 0; n < frames; ++n) {
        all[static_cast<size_t>(n)] = n;
    }
    return all;
}

::testing::AssertionResult SameRhythm(const Heard& heard, const Heard& predicted) {
    // Foreign samples are checked first, because Listen drops them from the edge and impulse
    // lists.
    if (heard.foreign_samples != 0) {
        return ::testing::AssertionFailure()
               << heard.foreign_samples << " samples are not exact clock or impulse levels";
    }
    if (heard.starts_high != predicted.starts_high) {
        return ::testing::AssertionFailure()
               << "the clock starts " << (heard.starts_high ? "high" : "low");
    }
    for (auto result : {SameFrames("rising edges", heard.rising, predicted.rising),
                        SameFrames("falling edges", heard.falling, predicted.falling),
                        SameFrames("impulses", heard.impulses, predicted.impulses)}) {
        if (!result) {
            return result;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace clocktest
