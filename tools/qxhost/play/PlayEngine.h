// The part of `qxhost play` that runs on JACK's audio thread: a session prepared completely
// before it plays, the queue that brings the changes typed while playing, and the figures the
// main thread shows. The process callback allocates nothing, takes no lock, waits for nothing
// and does no I/O; everything it touches is made by the main thread while it is not playing.
#pragma once

#include "scene/Session.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace qxcli {

// An input change on its way to the audio thread, as plain bytes: a value, a list entry, or a
// stream whose signal the main thread keeps alive for as long as the engine plays.
struct LiveChange {
    uint32_t module = 0;
    int32_t pin = 0;
    ScheduledInput::Kind kind = ScheduledInput::CHANGE_VALUE;
    float value = 0.0f;
    int32_t entry = 0;
    const qxcore::Signal* signal = nullptr;
};
static_assert(std::is_trivially_copyable_v<LiveChange>, "crosses the queue as bytes");

// What the audio thread tells about one module. Each block times one module in turn, outside
// its calls, and copies its counts: the figures of a patch of n modules are n blocks old at most.
struct ModuleFigures {
    std::atomic<uint64_t> cost_ns{0}; // the sum of its timed blocks
    std::atomic<uint64_t> timed_blocks{0};
    std::atomic<int64_t> sleep_requests{0};
    std::atomic<int64_t> status_messages{0};
};

// What the audio thread tells about the whole run; the xrun count comes from JACK's callback.
struct PlayFigures {
    std::atomic<uint64_t> frames{0}; // played through the modules
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> silent_blocks{0}; // while the modules were being prepared
    // The callback's own processor time per period, summed; the most a period took that the
    // system did not preempt; the periods that exceeded the period without being preempted
    // (xruns of qxhost's own making, whatever else delays the server), and those that were
    // preempted: a busy virtual machine charges the time its host runs others to the thread.
    std::atomic<uint64_t> cost_ns{0};
    std::atomic<uint64_t> max_cost_ns{0};
    std::atomic<uint64_t> over_budget{0};
    std::atomic<uint64_t> preempted_over_budget{0};
    std::atomic<uint64_t> changes{0}; // live changes applied
    std::atomic<uint64_t> xruns{0};
    std::atomic<bool> finished{false}; // the frames asked for have been played
};

// The pin of a module that a JACK input port feeds, and the port's samples of this period.
struct PortFeed {
    size_t module = 0;
    int32_t pin = 0;
    const float* samples = nullptr; // element 0 at sample clock `first_clock`
    uint32_t first_clock = 0;
};

// The session the audio thread runs, made by the main thread while the engine is suspended.
struct PreparedSession {
    std::unique_ptr<Session> session;
    std::vector<qxcore::Instance*> instances; // in the patch's order
    std::vector<const float*> channels;       // per output port: the buffer it plays
    std::unique_ptr<ModuleFigures[]> figures; // per instance
    uint32_t block = 0;
    uint32_t rate = 0;
    uint64_t period_ns = 0;
};

class PlayEngine {
public:
    // `outputs` play the scene's channels in order; `feeds` say which pin each of `inputs`
    // feeds. `frames`: stop after that many (0: play until stopped). `check_realtime`: every
    // period runs under the realtime watch, host code included.
    PlayEngine(std::vector<jack_port_t*> outputs, std::vector<jack_port_t*> inputs,
               std::vector<PortFeed> feeds, uint64_t frames, bool check_realtime);
    ~PlayEngine();
    PlayEngine(const PlayEngine&) = delete;
    PlayEngine& operator=(const PlayEngine&) = delete;

    // Builds the session for this rate and block size, its modules opened at sample clock
    // `start` (where a re-opened session takes over): queues the scene's changes (those before
    // `start` at it, in time order, so that each input resumes its last value or signal), the
    // port feeds and `live` (the changes typed so far, latest last), and runs one warm-up block,
    // whose output is dropped, so that whatever the host core and the modules prepare on their
    // first block is done here and not on the audio thread. Only while suspended.
    PreparedSession Prepare(const SceneText& scene, uint32_t rate, uint32_t block, uint32_t start,
                            const std::vector<LiveChange>& live);
    // The audio thread plays `prepared` from its next period on. Only while suspended.
    void Install(PreparedSession prepared);
    // The audio thread plays silence from its next period on; returns once it is outside the
    // modules, so the main thread may replace them.
    void Suspend();
    // The session the audio thread plays; its instances may be read only while suspended.
    const PreparedSession& Installed() const { return m_prepared; }

    // Queues a change for the audio thread; false when the queue is full.
    bool Send(const LiveChange& change);

    // JACK's callbacks; `engine` is the PlayEngine.
    static int Process(jack_nframes_t frames, void* engine) noexcept;
    static int Xrun(void* engine) noexcept;
    static int BufferSize(jack_nframes_t frames, void* engine) noexcept;
    static int SampleRate(jack_nframes_t rate, void* engine) noexcept;
    static void Shutdown(void* engine) noexcept;

    const PlayFigures& Figures() const { return m_figures; }
    // The size and rate JACK announced last (0 before the first announcement).
    uint32_t AnnouncedBlock() const { return m_announced_block.load(); }
    uint32_t AnnouncedRate() const { return m_announced_rate.load(); }
    bool ServerGone() const { return m_server_gone.load(); }

private:
    void Period(jack_nframes_t frames) noexcept;
    void ApplyOneChange() noexcept;
    void RunModules() noexcept;
    void Silence(jack_nframes_t frames) noexcept;

    std::vector<jack_port_t*> m_outputs;
    std::vector<jack_port_t*> m_inputs;
    std::unique_ptr<PortFeed[]> m_feeds;              // fixed: the signals point at them
    std::unique_ptr<qxcore::Signal[]> m_feed_signals; // one per feed, reading it
    std::vector<float> m_warm_up_input;               // what the feeds read in the warm-up block
    uint64_t m_frames_wanted = 0;
    bool m_check_realtime = false;
    jack_ringbuffer_t* m_changes = nullptr;

    PreparedSession m_prepared;
    size_t m_timed = 0;              // the module the next block times
    long m_involuntary_switches = 0; // the audio thread's, at the end of its last period

    // The handshake with Suspend: the audio thread marks itself busy before it looks at
    // m_ready, the main thread clears m_ready before it looks at m_busy; with sequentially
    // consistent order one of them sees the other.
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_busy{false};

    std::atomic<uint32_t> m_announced_block{0};
    std::atomic<uint32_t> m_announced_rate{0};
    std::atomic<bool> m_server_gone{false};
    PlayFigures m_figures;
};

} // namespace qxcli
