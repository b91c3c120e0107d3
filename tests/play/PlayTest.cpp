// qxhost play end to end against a JACK server of the test's own: the demo patch's sweep from
// left to right reaches a capture client, a Pan typed on standard input while it plays moves the
// sound, a new period re-opens the modules without losing the sweep, a JACK input port feeds a
// module's input, and the realtime watch around the audio callback finds nothing on qxhost's own
// path but catches a module that allocates.
//
// The JACK server's xrun count is reported, not asserted: the dummy driver without realtime
// scheduling counts its own timer waking a few microseconds late as an xrun, with no client at
// all, on a busy machine. What qxhost itself answers for is asserted instead: no period in which
// its callback used more processor time than the period lasts.
#include "JackFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace qxplay_test {
namespace {

constexpr int RATE = 48000;
constexpr int PERIOD = 64;
// A bound no correct run comes near: a play of a second or two that has not ended by then hangs.
constexpr int WAIT_SECONDS = 30;

// The stretch of a capture that carries sound: from the first sample either channel holds
// something other than 0 to the last.
struct Stretch {
    size_t first = 0;
    size_t end = 0;
    size_t Length() const { return end - first; }
};

Stretch Sounding(const std::vector<float>& left, const std::vector<float>& right) {
    Stretch stretch{left.size(), 0};
    for (size_t i = 0; i < left.size(); ++i) {
        if (left[i] != 0.0f || right[i] != 0.0f) {
            stretch.first = std::min(stretch.first, i);
            stretch.end = i + 1;
        }
    }
    return stretch.end > 0 ? stretch : Stretch{};
}

// Left's part of the sound in each of `count` equal windows of the stretch.
std::vector<double> LeftShares(const std::vector<float>& left, const std::vector<float>& right,
                               const Stretch& stretch, size_t count) {
    std::vector<double> shares;
    const size_t length = stretch.Length() / count;
    for (size_t window = 0; window < count; ++window) {
        double left_sum = 0.0;
        double right_sum = 0.0;
        for (size_t i = stretch.first + window * length; i < stretch.first + (window + 1) * length;
             ++i) {
            left_sum += std::fabs(left[i]);
            right_sum += std::fabs(right[i]);
        }
        shares.push_back(left_sum / (left_sum + right_sum));
    }
    return shares;
}

class QxhostPlay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackdInstalled()) {
            GTEST_SKIP() << "jackd is not installed: scripts/install-deps.sh installs jackd2";
        }
        m_server = std::make_unique<JackServer>();
        m_capture = std::make_unique<CaptureClient>(2);
    }

    // The demo patch for 2 s on this build's plug-ins, its two channels into the capture.
    std::vector<std::string> Demo(const std::vector<std::string>& extra) const {
        std::vector<std::string> arguments = {"--seconds", "2"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return DemoUntilStopped(arguments);
    }

    std::vector<std::string> DemoUntilStopped(const std::vector<std::string>& extra) const {
        std::vector<std::string> arguments = {
            "play",     DEMO_PATCH_FILE,
            "--plugin", std::string("clock=") + CLOCK_FILE,
            "--plugin", std::string("panner=") + PANNER_FILE,
            "--json",   "--connect=" + m_capture->InputName(0) + "," + m_capture->InputName(1)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // Waits for qxhost to end, stops the capture and answers qxhost's summary.
    nlohmann::json Finish(QxhostProcess& qxhost) {
        const int code = qxhost.Wait(WAIT_SECONDS);
        m_capture->Stop();
        EXPECT_EQ(code, 0) << qxhost.Err();
        nlohmann::json summary = nlohmann::json::parse(qxhost.Out(), nullptr, false);
        EXPECT_FALSE(summary.is_discarded()) << qxhost.Out() << qxhost.Err();
        if (summary.is_object()) {
            // For the log: the server's count, which the dummy driver's own lateness inflates.
            RecordProperty("jack_xruns", std::to_string(summary["xruns"].get<uint64_t>()));
        }
        return summary.is_object() ? summary : nlohmann::json::object();
    }

    // Waits until the capture has recorded `frames` samples since the first one with sound.
    void WaitForSound(size_t frames) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECONDS);
        while (m_capture->FramesSinceSound() < frames) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "no sound reached the capture";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::unique_ptr<JackServer> m_server;
    std::unique_ptr<CaptureClient> m_capture;
};

TEST_F(QxhostPlay, DemoSweepsFromLeftToRightWithinBudgetAndWithoutForbiddenCalls) {
    QxhostProcess qxhost(Demo({"--check-realtime"}));
    qxhost.CloseInput();
    const nlohmann::json summary = Finish(qxhost);
    EXPECT_EQ(summary["stopped_by"], "seconds");
    EXPECT_EQ(summary["rate"], RATE);
    EXPECT_EQ(summary["block"], PERIOD);
    EXPECT_EQ(summary["frames"], 2 * RATE);
    EXPECT_EQ(summary["channels"], nlohmann::json::array({"panner.Left", "panner.Right"}));
    EXPECT_EQ(summary["periods_over_budget"], 0);
    EXPECT_EQ(summary["realtime_check"]["periods_watched"], 2 * RATE / PERIOD);
    EXPECT_EQ(summary["realtime_check"]["forbidden_call_count"], 0)
        << summary["realtime_check"].dump(2);

    const std::vector<float> left = m_capture->Channel(0);
    const std::vector<float> right = m_capture->Channel(1);
    const Stretch stretch = Sounding(left, right);
    // Most of the play: the periods before qxhost connected its ports, and any a loaded
    // machine made the server drop, are not in the capture.
    EXPECT_GT(stretch.Length(), static_cast<size_t>(RATE));
    EXPECT_LE(stretch.Length(), static_cast<size_t>(2 * RATE));
    const std::vector<double> shares = LeftShares(left, right, stretch, 8);
    EXPECT_GT(shares.front(), 0.85);
    EXPECT_LT(shares.back(), 0.15);
    for (size_t window = 1; window < shares.size(); ++window) {
        EXPECT_LT(shares[window], shares[window - 1]) << "window " << window;
    }
}

// One past the last sample with sound on the right.
size_t AfterLastRight(const std::vector<float>& right, const Stretch& stretch) {
    size_t after = stretch.first;
    for (size_t i = stretch.first; i < stretch.end; ++i) {
        after = right[i] != 0.0f ? i + 1 : after;
    }
    return after;
}

TEST_F(QxhostPlay, PanTypedWhilePlayingMovesTheSoundToTheLeftForTheRest) {
    QxhostProcess qxhost(Demo({}));
    // Well into the sweep, which by then has brought sound to the right channel.
    WaitForSound(RATE * 6 / 10);
    qxhost.Type("panner.Pan=-0.5");
    qxhost.CloseInput();
    const nlohmann::json summary = Finish(qxhost);
    EXPECT_EQ(summary["changes"], 1);

    const std::vector<float> left = m_capture->Channel(0);
    const std::vector<float> right = m_capture->Channel(1);
    const Stretch stretch = Sounding(left, right);
    ASSERT_GT(stretch.Length(), static_cast<size_t>(RATE));
    const size_t moved = AfterLastRight(right, stretch);
    // The sweep ran for a while, then the typed pan held the sound hard left to the end: the
    // last window, which the sweep alone leaves almost all on the right, is all on the left.
    EXPECT_GT(moved - stretch.first, static_cast<size_t>(RATE / 4));
    EXPECT_LT(moved, stretch.end - RATE / 2);
    size_t left_sounding = 0;
    for (size_t i = moved; i < stretch.end; ++i) {
        left_sounding += left[i] != 0.0f;
    }
    EXPECT_EQ(left_sounding, stretch.end - moved);
    EXPECT_EQ(LeftShares(left, right, stretch, 8).back(), 1.0);
}

TEST_F(QxhostPlay, TimedChangesFromAFileApplyAtTheirTime) {
    const std::string changes =
        ::testing::TempDir() + "qx-play-changes-" + std::to_string(getpid()) + ".txt";
    std::ofstream(changes) << "# hard left after one second\n\n  panner.Pan=-0.5@1s  \n";
    QxhostProcess qxhost(Demo({"--changes", changes}));
    qxhost.CloseInput();
    const nlohmann::json summary = Finish(qxhost);
    std::remove(changes.c_str());
    EXPECT_EQ(summary["changes"], 0); // none typed

    // Counted from the end, which the capture always holds (its start waits for qxhost's
    // ports to be connected): the last second is hard left, less any periods a loaded machine
    // made the server drop.
    const std::vector<float> left = m_capture->Channel(0);
    const std::vector<float> right = m_capture->Channel(1);
    const Stretch stretch = Sounding(left, right);
    const size_t hard_left = stretch.end - AfterLastRight(right, stretch);
    EXPECT_GT(hard_left, static_cast<size_t>(RATE * 8 / 10));
    EXPECT_LE(hard_left, static_cast<size_t>(RATE + RATE / 20));
    EXPECT_EQ(LeftShares(left, right, stretch, 8).back(), 1.0);
}

TEST_F(QxhostPlay, SigintStopsThePlayWithItsSummary) {
    QxhostProcess qxhost(DemoUntilStopped({}));
    WaitForSound(RATE / 2);
    qxhost.Signal(SIGINT);
    const nlohmann::json summary = Finish(qxhost);
    EXPECT_EQ(summary["stopped_by"], "SIGINT");
    EXPECT_GT(summary["frames"], 0);
    EXPECT_LT(summary["frames"], WAIT_SECONDS * RATE);
}

TEST_F(QxhostPlay, NewPeriodReopensTheModulesWhereTheSweepWas) {
    QxhostProcess qxhost(Demo({"--check-realtime"}));
    WaitForSound(RATE * 6 / 10);
    m_capture->SetPeriod(2 * PERIOD);
    qxhost.CloseInput();
    const nlohmann::json summary = Finish(qxhost);
    EXPECT_EQ(summary["reopened"], 1);
    EXPECT_EQ(summary["block"], 2 * PERIOD);
    EXPECT_EQ(summary["periods_over_budget"], 0);
    EXPECT_EQ(summary["realtime_check"]["forbidden_call_count"], 0)
        << summary["realtime_check"].dump(2);

    // The re-opened modules take over at the old ones' clock: the sweep goes on from where it
    // was (a few silent periods in between) instead of starting again on the left.
    const std::vector<float> left = m_capture->Channel(0);
    const std::vector<float> right = m_capture->Channel(1);
    const std::vector<double> shares = LeftShares(left, right, Sounding(left, right), 8);
    EXPECT_GT(shares.front(), 0.85);
    EXPECT_LT(shares.back(), 0.15);
    for (size_t window = 1; window < shares.size(); ++window) {
        EXPECT_LT(shares[window], shares[window - 1]) << "window " << window;
    }
}

TEST_F(QxhostPlay, InputPortFeedsTheModuleSampleForSample) {
    // The fixture's Out is In times Gain, which starts at 1.0: Out plays back the capture
    // client's own counting signal (0.001 ... 1.0, over and over), a period or two later.
    QxhostProcess qxhost({"play", HONEST_FILE, "--seconds", "1", "--json",
                          "--input=In=qx-capture:out", "--connect=" + m_capture->InputName(0)});
    qxhost.CloseInput();
    const nlohmann::json summary = Finish(qxhost);
    EXPECT_EQ(summary["frames"], RATE);

    const std::vector<float> out = m_capture->Channel(0);
    size_t checked = 0;
    size_t broken = 0;
    // Period by period, since a period the server drops or repeats is still whole.
    for (size_t period = 0; period + PERIOD <= out.size(); period += PERIOD) {
        for (size_t i = period + 1; i < period + PERIOD; ++i) {
            if (out[i - 1] == 0.0f) {
                continue;
            }
            const long previous = std::lround(out[i - 1] * 1000.0f);
            const long expected = previous % 1000 + 1;
            broken += std::lround(out[i] * 1000.0f) != expected;
            ++checked;
        }
    }
    EXPECT_GT(checked, static_cast<size_t>(RATE * 9 / 10));
    EXPECT_EQ(broken, 0u);
}

TEST_F(QxhostPlay, RealtimeCheckCatchesAModuleThatAllocatesInEveryBlock) {
    // A streaming input keeps the module awake: it is called, and allocates, every period.
    QxhostProcess qxhost({"play", ALLOCATE_FILE, "--seconds", "0.1", "--json", "--stream",
                          "In=sine:100", "--check-realtime"});
    qxhost.CloseInput();
    const nlohmann::json summary = Finish(qxhost);
    const nlohmann::json& check = summary["realtime_check"];
    ASSERT_TRUE(check.is_object()) << summary.dump(2);
    EXPECT_GE(check["forbidden_call_count"], check["periods_watched"]);
    ASSERT_FALSE(check["forbidden_calls"].empty());
    const std::string function = check["forbidden_calls"][0]["function"];
    EXPECT_TRUE(function == "operator new[]" || function == "operator delete[]") << function;
    const std::string backtrace = check["forbidden_calls"][0]["backtrace"];
    EXPECT_EQ(backtrace.rfind(std::filesystem::path(ALLOCATE_FILE).filename().string(), 0), 0u)
        << backtrace;
}

TEST(QxhostPlayWithoutServer, SaysHowToStartOne) {
    setenv("JACK_DEFAULT_SERVER", ("qx-nobody-" + std::to_string(getpid())).c_str(), 1);
    QxhostProcess qxhost({"play", PANNER_FILE, "--seconds", "1"});
    EXPECT_EQ(qxhost.Wait(WAIT_SECONDS), 1);
    EXPECT_EQ(qxhost.Err(), "qxhost: error: no JACK server is running; start one, for instance "
                            "without a sound card: jackd -d dummy -r 48000 -p 64 &\n");
    EXPECT_EQ(qxhost.Out(), "");
}

} // namespace
} // namespace qxplay_test
