/*
 * Runs a prepared module session on JACK's audio thread and measures it as it goes. The main
 * thread builds a session with Prepare, which opens the modules, queues the scene's changes, the
 * port feeds and the live changes, and runs one warm-up block. It then hands the session over with
 * Install, and Suspend waits until the audio thread is outside the modules. On each period Process
 * either plays silence or calls Period, which points the feeds at this period's input buffers,
 * applies at most one change from the ring buffer, runs every module, copies the channel buffers
 * to the output ports and adds its costs to the figures. The other static callbacks only store
 * what JACK announces, in atomics the main thread reads.
 */
#include "PlayEngine.h"

#include "qxrealtime/RealtimeWatch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <thread>

namespace qxcli {
namespace {

// Room for this many changes on their way to the audio thread, which applies one per period.
constexpr size_t QUEUED_CHANGES = 256;
// Changes a module's queue takes on the audio thread beyond the scene's own: the one live change
// of a period, and the statuses its patched sources forward in one block.
constexpr size_t CHANGES_PER_PERIOD = 64;

using SteadyClock = std::chrono::steady_clock;

// Elapsed time, not processor time, so a timed module's cost includes any time the thread waited
// or was preempted while the module ran.
uint64_t NanosecondsSince(SteadyClock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count());
}

// The processor time this thread has used, in nanoseconds.
uint64_t ThreadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds scaled to nanoseconds plus the nanosecond part: 2 s and 500 ns give 2000000500.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// How often the system has taken the processor from this thread.
long InvoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // Period compares this with the count it saw at the end of the previous period, so any switch
    // since then, between periods included, marks the period as preempted.
    return usage.ru_nivcsw;
}

// Queues one change at `clock`. A stream is handed over as a forwarding signal of one pointer,
// which std::function keeps in place: replacing it later, on the audio thread, frees nothing.
void QueueChange(qxcore::Instance& instance, const LiveChange& change, uint32_t clock) {
    switch (change.kind) {
    case ScheduledInput::CHANGE_VALUE:
        instance.SetValue(change.pin, change.value, clock);
        break;
    case ScheduledInput::CHANGE_ENTRY:
        instance.SetChoice(change.pin, change.entry, clock);
        break;
    case ScheduledInput::CHANGE_STREAM: {
        // Only the Signal's address is captured, so the scene's change or the feed it belongs to
        // must outlive the instance's use of the stream.
        const qxcore::Signal* signal = change.signal;
        instance.SetStream(
            change.pin,
            [signal](uint32_t at, float* samples, int32_t count) { (*signal)(at, samples, count); },
            clock);
        break;
    }
    }
}

// A lock-free maximum: on failure compare_exchange_weak reloads `seen` with what another writer
// stored, and the loop ends once `value` is no longer larger. With most at 50, a value of 80
// stores 80, while 40 leaves 50 and writes nothing.
void RaiseToAtLeast(std::atomic<uint64_t>& most, uint64_t value) {
    uint64_t seen = most.load(std::memory_order_relaxed);
    while (value > seen && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace

// The feeds are copied into a fixed array, never resized, because each feed signal captures the
// address of its feed; the ring buffer holds QUEUED_CHANGES whole changes.
PlayEngine::PlayEngine(std::vector<jack_port_t*> outputs, std::vector<jack_port_t*> inputs,
                       std::vector<PortFeed> feeds, uint64_t frames, bool check_realtime)
    : m_outputs(std::move(outputs)), m_inputs(std::move(inputs)),
      m_feeds(std::make_unique<PortFeed[]>(feeds.size())),
      m_feed_signals(std::make_unique<qxcore::Signal[]>(feeds.size())), m_frames_wanted(frames),
      m_check_realtime(check_realtime),
      m_changes(jack_ringbuffer_create(QUEUED_CHANGES * sizeof(LiveChange))) {
    // jack_ringbuffer_create gives null when it cannot allocate, reported as the standard
    // allocation failure.
    if (!m_changes) {
        throw std::bad_alloc();
    }
    for (size_t i = 0; i < feeds.size(); ++i) {
        m_feeds[i] = feeds[i];
        PortFeed* feed = &m_feeds[i];
        m_feed_signals[i] = [feed](uint32_t clock, float* samples, int32_t count) {
            // Reads `count` samples starting at the feed's offset for `clock`: with first_clock
            // 1000, clock 1016 and count 16 it copies elements 16 to 31. The clocks asked for must
            // lie within the buffer Period or Prepare set for this block.
            std::copy_n(feed->samples + (clock - feed->first_clock), count, samples);
        };
    }
    if (m_check_realtime) {
        qxrealtime::WatchLibrary(nullptr); // loads what the watch's backtraces need, now
    }
}

PlayEngine::~PlayEngine() {
    jack_ringbuffer_free(m_changes);
}

PreparedSession PlayEngine::Prepare(const SceneText& scene_text, uint32_t rate, uint32_t block,
                                    uint32_t start, const std::vector<LiveChange>& live) {
    // The caller's scene is copied, so these overrides leave it unchanged and every re-open starts
    // from the same text.
    SceneText scene = scene_text;
    scene.settings.rate = rate;
    scene.settings.block = static_cast<int32_t>(block);
    scene.settings.check_buffers = false;
    scene.settings.all_messages = false;
    scene.settings.kept_messages = 0;
    scene.settings.start_clock = start;
    // The scene's automation waits in the queues until its clock; the start values and streams
    // queued below go with the first block, run here.
    scene.settings.change_room = scene.sets.size() + scene.streams.size() + CHANGES_PER_PERIOD;

    PreparedSession prepared;
    prepared.session = std::make_unique<Session>(scene);
    prepared.block = block;
    prepared.rate = rate;
    // Multiplied before dividing to keep precision: a block of 64 at 48000 Hz gives 64000000000 /
    // 48000 = 1333333 ns.
    prepared.period_ns = uint64_t{1000000000} * block / rate;
    Session& session = *prepared.session;
    for (size_t module = 0; module < session.ModuleCount(); ++module) {
        prepared.instances.push_back(&session.Module(module));
    }
    // One figures slot per module, indexed like `instances`.
    prepared.figures = std::make_unique<ModuleFigures[]>(session.ModuleCount());

    session.Modules().Open();
    // The scene's own changes first, in time order, then the ports' streams and the live
    // changes: at the same clock the later one wins.
    std::vector<const ScheduledInput*> changes;
    for (const ScheduledInput& change : session.Changes()) {
        changes.push_back(&change);
    }
    // A stable sort keeps the scene's own order among changes at one clock, so the later of two
    // still wins.
    std::stable_sort(
        changes.begin(), changes.end(),
        [](const ScheduledInput* a, const ScheduledInput* b) { return a->clock < b->clock; });
    for (const ScheduledInput* change : changes) {
        const LiveChange queued{static_cast<uint32_t>(change->module),
                                change->pin,
                                change->kind,
                                change->value,
                                change->entry,
                                &change->signal};
        // Clamped to `start`: with start 4800, a change at 1200 is queued at 4800 while one at
        // 9600 keeps its clock.
        QueueChange(session.Module(change->module), queued, std::max(change->clock, start));
    }
    // One feed per input port: m_feeds is indexed by the input's position.
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        const LiveChange stream{static_cast<uint32_t>(m_feeds[i].module),
                                m_feeds[i].pin,
                                ScheduledInput::CHANGE_STREAM,
                                0.0f,
                                0,
                                &m_feed_signals[i]};
        QueueChange(session.Module(m_feeds[i].module), stream, start);
    }
    for (const LiveChange& change : live) {
        QueueChange(session.Module(change.module), change, start);
    }

    // During the warm-up each feed reads `block` zeros, element 0 at `start`, since no JACK buffer
    // exists yet.
    m_warm_up_input.assign(block, 0.0f);
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        m_feeds[i].samples = m_warm_up_input.data();
        m_feeds[i].first_clock = start;
    }
    session.Modules().RunBlock();

    for (const Probe& channel : session.Channels()) {
        // Taken after the warm-up; Period copies from these addresses every period, so the buffers
        // must stay put for the session's life.
        prepared.channels.push_back(session.Module(channel.module).Buffer(channel.pin));
    }
    return prepared;
}

void PlayEngine::Install(PreparedSession prepared) {
    // The previous session is destroyed here on the main thread, while the audio thread stays out
    // of it; m_timed restarts because the module count may differ. m_ready is stored last, so a
    // period that sees it true also sees the new session.
    m_prepared = std::move(prepared);
    m_timed = 0;
    m_ready.store(true);
}

void PlayEngine::Suspend() {
    m_ready.store(false);
    // Polls each millisecond; once m_busy is seen false, any later Process finds m_ready false and
    // keeps out of the modules.
    while (m_busy.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PlayEngine::Send(const LiveChange& change) {
    // Only whole changes are written: the reader takes exactly one LiveChange at a time, so a
    // partial write would shift every later change.
    if (jack_ringbuffer_write_space(m_changes) < sizeof change) {
        return false;
    }
    jack_ringbuffer_write(m_changes, reinterpret_cast<const char*>(&change), sizeof change);
    return true;
}

int PlayEngine::Process(jack_nframes_t frames, void* engine_pointer) noexcept {
    PlayEngine& engine = *static_cast<PlayEngine*>(engine_pointer);
    // Set before m_ready is read and cleared on every path below, as the handshake with Suspend
    // needs.
    engine.m_busy.store(true);
    // Once finished, silence is not counted as a silent block.
    if (engine.m_figures.finished.load(std::memory_order_relaxed)) {
        engine.Silence(frames);
    } else if (!engine.m_ready.load() || frames != engine.m_prepared.block) {
        // Between a change of the period and the modules re-opened for it.
        engine.Silence(frames);
        engine.m_figures.silent_blocks.fetch_add(1, std::memory_order_relaxed);
    } else if (engine.m_check_realtime) {
        // The watch is labelled with the blocks played so far, which the report shows as the
        // period number.
        const auto block = static_cast<int64_t>(engine.m_figures.blocks.load());
        qxrealtime::WatchScope watch({qxcore::CALL_PROCESS, block}, true);
        engine.Period(frames);
    } else {
        engine.Period(frames);
    }
    engine.m_busy.store(false);
    // Returning 0 keeps the client running.
    return 0;
}

void PlayEngine::Period(jack_nframes_t frames) noexcept {
    const uint64_t started = ThreadTime();
    // The first module's clock stands for the period's start, which needs at least one module.
    const uint32_t clock = m_prepared.instances.front()->Clock();
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        // JACK's input buffers hold only for this period, so the feeds are re-pointed before any
        // module reads them.
        m_feeds[i].samples = static_cast<const float*>(jack_port_get_buffer(m_inputs[i], frames));
        m_feeds[i].first_clock = clock;
    }
    // Applied before the modules run, so the change takes effect at the start of this block.
    ApplyOneChange();
    RunModules();
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        // Process runs Period only when `frames` equals the prepared block, so each channel buffer
        // holds exactly `frames` samples.
        std::memcpy(jack_port_get_buffer(m_outputs[i], frames), m_prepared.channels[i],
                    frames * sizeof(float));
    }
    const uint64_t cost = ThreadTime() - started;
    const long switches = InvoluntarySwitches();
    const bool preempted = switches != m_involuntary_switches;
    m_involuntary_switches = switches;
    m_figures.cost_ns.fetch_add(cost, std::memory_order_relaxed);
    if (!preempted) {
        // Preempted periods are left out of the maximum.
        RaiseToAtLeast(m_figures.max_cost_ns, cost);
    }
    // The budget is one period: 1333333 ns for 64 frames at 48000 Hz.
    if (cost > m_prepared.period_ns) {
        (preempted ? m_figures.preempted_over_budget : m_figures.over_budget)
            .fetch_add(1, std::memory_order_relaxed);
    }
    m_figures.blocks.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the count before this period, so adding `frames` gives the total: asking
    // for 48000 frames in periods of 64 finishes on the 750th.
    const uint64_t played = m_figures.frames.fetch_add(frames) + frames;
    if (m_frames_wanted > 0 && played >= m_frames_wanted) {
        m_figures.finished.store(true);
    }
}

// One change per period: a module's queue of input changes has room for it besides the scene's
// automation still waiting there (Prepare), so queueing it allocates nothing.
void PlayEngine::ApplyOneChange() noexcept {
    // Nothing is applied until a whole change has arrived.
    if (jack_ringbuffer_read_space(m_changes) < sizeof(LiveChange)) {
        return;
    }
    LiveChange change;
    jack_ringbuffer_read(m_changes, reinterpret_cast<char*>(&change), sizeof change);
    // The sender must give a module index within the installed session's instances.
    qxcore::Instance& instance = *m_prepared.instances[change.module];
    // Queued at the instance's current clock, so it lands in the block about to run.
    QueueChange(instance, change, instance.Clock());
    m_figures.changes.fetch_add(1, std::memory_order_relaxed);
}

void PlayEngine::RunModules() noexcept {
    const size_t count = m_prepared.instances.size();
    for (size_t i = 0; i < count; ++i) {
        qxcore::Instance& instance = *m_prepared.instances[i];
        // Only one module per block is timed, so each block reads the clock twice at most.
        if (i != m_timed) {
            instance.RunBlock();
            continue;
        }
        const SteadyClock::time_point started = SteadyClock::now();
        instance.RunBlock();
        ModuleFigures& figures = m_prepared.figures[i];
        figures.cost_ns.fetch_add(NanosecondsSince(started), std::memory_order_relaxed);
        figures.timed_blocks.fetch_add(1, std::memory_order_relaxed);
        // Stored, not added: the instance's counts are already running totals.
        figures.sleep_requests.store(instance.SleepRequests(), std::memory_order_relaxed);
        figures.status_messages.store(instance.RequestCount(HOST_PIN_STATUS),
                                      std::memory_order_relaxed);
    }
    // Round robin: with 3 modules the timed one goes 0, 1, 2, 0.
    m_timed = m_timed + 1 < count ? m_timed + 1 : 0;
}

void PlayEngine::Silence(jack_nframes_t frames) noexcept {
    for (jack_port_t* port : m_outputs) {
        // Every output gets zeros; input buffers are left unread.
        std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
    }
}

int PlayEngine::Xrun(void* engine) noexcept {
    static_cast<PlayEngine*>(engine)->m_figures.xruns.fetch_add(1);
    return 0;
}

int PlayEngine::BufferSize(jack_nframes_t frames, void* engine) noexcept {
    // Only recorded: Process keeps playing silence while `frames` differs from the installed
    // block.
    static_cast<PlayEngine*>(engine)->m_announced_block.store(frames);
    return 0;
}

int PlayEngine::SampleRate(jack_nframes_t rate, void* engine) noexcept {
    static_cast<PlayEngine*>(engine)->m_announced_rate.store(rate);
    return 0;
}

void PlayEngine::Shutdown(void* engine) noexcept {
    // Only sets the flag that ServerGone reads.
    static_cast<PlayEngine*>(engine)->m_server_gone.store(true);
}

} // namespace qxcli
