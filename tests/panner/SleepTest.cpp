// The sleep countdown: once the outputs have been static for the block size's worth of samples
// and no event is queued, every process call asks the host to sleep, until a status change.
#include "PannerTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace panner_test {
namespace {

using qxcore::HostRequest;
using qxcore::Instance;

// The host clocks (block starts) at which the module asked to sleep.
std::vector<uint32_t> SleepRequestClocks(const Instance& panner) {
    std::vector<uint32_t> clocks;
    for (const HostRequest& request : panner.Requests()) {
        if (request.opcode == HOST_REQUEST_SLEEP) {
            clocks.push_back(request.host_clock);
        }
    }
    return clocks;
}

// Static outputs: a held non-zero audio value and static controls, all from `clock`.
void HoldAllInputs(Instance& panner, uint32_t clock) {
    panner.SetValue(PANNER_PIN_AUDIO_IN, 0.3f, clock);
    panner.SetValue(PANNER_PIN_VOLUME, 1.0f, clock);
    panner.SetValue(PANNER_PIN_PAN, 0.0f, clock);
}

// Calls the module's process entry directly, as a host that ignores sleep requests would.
void ProcessDirectly(Instance& panner, int32_t frames) {
    panner.ProcessRaw(0, frames);
}

// ---------------------------------------------------------------------------------------------
// The first request: at the end of the call that brings the samples processed since the status
// change to the block size or more.

struct CountdownCase {
    int32_t block_size;
    uint32_t change;         // clock of the status change, inside the first call
    int32_t frames;          // samples per host call
    int32_t requesting_call; // 1-based number of the call that asks
};

class FirstSleepRequest : public testing::TestWithParam<CountdownCase> {};

TEST_P(FirstSleepRequest, ComesAtTheEndOfTheCallThatReachesTheBlockSize) {
    const CountdownCase& countdown = GetParam();
    auto panner = OpenPanner(countdown.block_size);
    HoldAllInputs(*panner, countdown.change);
    for (int32_t call = 1; call < countdown.requesting_call; ++call) {
        panner->RunBlock(countdown.frames);
        ASSERT_EQ(panner->SleepRequests(), 0) << "after call " << call;
    }
    const uint32_t requestingStart = panner->Clock();
    panner->RunBlock(countdown.frames);
    EXPECT_EQ(SleepRequestClocks(*panner), std::vector<uint32_t>{requestingStart});
}

INSTANTIATE_TEST_SUITE_P(
    Panner, FirstSleepRequest,
    testing::Values(CountdownCase{1024, 0, 1024, 1}, CountdownCase{1024, 10, 1024, 2},
                    CountdownCase{1024, 0, 256, 4}, CountdownCase{1024, 1, 256, 5},
                    CountdownCase{1024, 0, 1000, 2}, CountdownCase{64, 0, 64, 1},
                    CountdownCase{64, 63, 64, 2}, CountdownCase{64, 0, 7, 10},
                    CountdownCase{100, 0, 30, 4}, CountdownCase{100, 10, 100, 2},
                    CountdownCase{100, 10, 90, 2}, CountdownCase{4096, 0, 1000, 5},
                    CountdownCase{4096, 96, 4096, 2}),
    [](const testing::TestParamInfo<CountdownCase>& info) {
        const CountdownCase& c = info.param;
        return "Block" + std::to_string(c.block_size) + "_ChangeAt" + std::to_string(c.change) +
               "_Calls" + std::to_string(c.frames);
    });

// ---------------------------------------------------------------------------------------------
// Repeated requests: nothing stops the countdown after a request, so a host that keeps calling
// hears the request on every call, until a status change restarts the countdown.

TEST(PannerSleep, RequestRepeatsOnEveryCallUntilAStatusChange) {
    constexpr int32_t block = 64;
    auto panner = OpenPanner(block);
    HoldAllInputs(*panner, 0);
    panner->RunBlock();
    ASSERT_EQ(panner->SleepRequests(), 1);

    for (int32_t call = 2; call <= 4; ++call) {
        ProcessDirectly(*panner, block);
        EXPECT_EQ(panner->SleepRequests(), call);
    }

    // A Mode change at the module's own clock (four blocks processed) restarts the countdown.
    QxEvent mode = {4 * block,
                    EVENT_PIN_STATUS,
                    PIN_ONE_SHOT,
                    PAN_PEAK,
                    reinterpret_cast<void*>(static_cast<intptr_t>(PANNER_PIN_MODE)),
                    nullptr};
    panner->Dispatch(DISPATCH_ADD_EVENT, 0, 0, &mode);
    ProcessDirectly(*panner, block / 2);
    EXPECT_EQ(panner->SleepRequests(), 4) << "half the countdown is left";
    ProcessDirectly(*panner, block / 2);
    EXPECT_EQ(panner->SleepRequests(), 5);
}

// ---------------------------------------------------------------------------------------------
// No request while any event is queued, even one far beyond the current block.

TEST(PannerSleep, QueuedFutureEventHoldsBackTheRequest) {
    constexpr int32_t block = 64;
    constexpr uint32_t modeClock = 10 * block;
    auto panner = OpenPanner(block);
    HoldAllInputs(*panner, 0);
    QxEvent mode = {modeClock,
                    EVENT_PIN_STATUS,
                    PIN_ONE_SHOT,
                    PAN_BALANCED,
                    reinterpret_cast<void*>(static_cast<intptr_t>(PANNER_PIN_MODE)),
                    nullptr};
    panner->Dispatch(DISPATCH_ADD_EVENT, 0, 0, &mode);

    while (panner->Clock() < modeClock) {
        panner->RunBlock();
        ASSERT_EQ(panner->SleepRequests(), 0) << "block ending at " << panner->Clock();
    }
    // The Mode event is handled at the start of this block and restarts the countdown, which
    // runs out at its end with nothing queued.
    panner->RunBlock();
    EXPECT_EQ(SleepRequestClocks(*panner), std::vector<uint32_t>{modeClock});
    EXPECT_EQ(panner->StatusMessages().back().clock, modeClock);
}

// An event later in the same block splits it: the stretch before the event cannot ask, and the
// change restarts the countdown.
TEST(PannerSleep, EventInsideTheBlockRestartsTheCountdown) {
    constexpr int32_t block = 64;
    auto panner = OpenPanner(block);
    HoldAllInputs(*panner, 0);
    panner->SetChoice(PANNER_PIN_MODE, PAN_PEAK, block + 10);
    panner->RunBlock();
    EXPECT_EQ(panner->SleepRequests(), 1) << "the first block alone runs the countdown out";

    // Woken by the change; the stretch before it runs with the countdown already out, but the
    // event is queued then. After the change 54 samples are processed, then 64 more.
    panner->RunBlock();
    EXPECT_EQ(panner->SleepRequests(), 1);
    panner->RunBlock();
    EXPECT_EQ(SleepRequestClocks(*panner), (std::vector<uint32_t>{0, 2 * block}));
}

// ---------------------------------------------------------------------------------------------
// Which outputs count as static for the countdown.

TEST(PannerSleep, StreamingOutputsNeverAskToSleep) {
    constexpr int32_t block = 64;
    auto panner = OpenPanner(block);
    panner->SetValue(PANNER_PIN_AUDIO_IN, 0.3f, 0);
    panner->SetStream(PANNER_PIN_PAN, Constant(0.1f), 0);
    for (int32_t call = 0; call < 40; ++call) {
        panner->RunBlock();
    }
    EXPECT_EQ(panner->SleepRequests(), 0);
    EXPECT_EQ(panner->BlocksProcessed(), 40);
}

TEST(PannerSleep, SilentAudioSleepsWhileTheControlsStream) {
    constexpr int32_t block = 64;
    auto panner = OpenPanner(block);
    panner->SetValue(PANNER_PIN_AUDIO_IN, 0.0f, 0);
    panner->SetStream(PANNER_PIN_VOLUME, Constant(0.5f), 0);
    panner->SetStream(PANNER_PIN_PAN, Constant(0.1f), 0);
    panner->RunBlock();
    EXPECT_EQ(SleepRequestClocks(*panner), std::vector<uint32_t>{0});
}

// Until the first status change there is nothing the countdown could follow.
TEST(PannerSleep, NoRequestBeforeTheFirstStatusChange) {
    auto panner = OpenPanner(64);
    for (int32_t call = 0; call < 40; ++call) {
        panner->RunBlock();
    }
    EXPECT_EQ(panner->SleepRequests(), 0);
}

// The countdown length is the block size at Open, not one set later.
TEST(PannerSleep, CountdownUsesTheBlockSizeAtOpen) {
    auto panner = OpenPanner(64);
    panner->Dispatch(DISPATCH_BLOCK_SIZE, 0, 16);
    HoldAllInputs(*panner, 0);
    panner->RunBlock(32);
    EXPECT_EQ(panner->SleepRequests(), 0);
    panner->RunBlock(32);
    EXPECT_EQ(SleepRequestClocks(*panner), std::vector<uint32_t>{32});
}

// A sleeping panner is woken by a change and asks again once the new countdown has run out.
TEST(PannerSleep, StatusChangeAfterSleepStartsANewCountdown) {
    constexpr int32_t block = 64;
    auto panner = OpenPanner(block);
    HoldAllInputs(*panner, 0);
    panner->SetValue(PANNER_PIN_PAN, 0.4f, 3 * block + 8);
    for (int32_t call = 0; call < 6; ++call) {
        panner->RunBlock();
    }
    EXPECT_EQ(SleepRequestClocks(*panner), (std::vector<uint32_t>{0, 4 * block}));
    EXPECT_EQ(panner->BlocksSkipped(), 3); // the 2nd, 3rd and 6th: the host honoured both
}

} // namespace
} // namespace panner_test
