/*
 * Plays a scene live as a JACK client. RunPlay opens the client, gives the scene the server's rate
 * and period, and builds a layout Session that is never played: it names the output ports after
 * the channels, resolves the --input pins and parses typed lines. PlayEngine prepares and installs
 * the modules before the callbacks are registered and the client activated. The main thread then
 * loops until stopped: it re-prepares the modules when the server announces a new period or rate,
 * sends typed changes to the engine, samples the DSP load and redraws the status line. LiveState
 * is shared by that loop and each re-preparation.
 */
#include "Play.h"

#include "Errors.h"
#include "play/JackClient.h"
#include "play/PlayEngine.h"
#include "play/PlayReport.h"
#include "qxrealtime/RealtimeWatch.h"
#include "render/Interrupt.h"
#include "scene/Limits.h"

#include <chrono>
#include <deque>
#include <fmt/format.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace qxcli {
namespace {

// This bounds how late the loop notices a stop, a new period or a typed line, and it is how long
// each turn waits even after standard input has closed.
constexpr int POLL_MS = 100;
constexpr auto STATUS_EVERY = std::chrono::milliseconds(250);
// The server's load is noisy while a client starts: it is sampled from then on.
constexpr auto LOAD_AFTER = std::chrono::milliseconds(500);

// All-blank text has no first non-blank, so it gives ""; otherwise the substring runs from first
// to last inclusive, e.g. " a b\r" gives "a b".
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Whether a "PIN=...[@TIME]" text gives a signal (sine:1, noise, wav:FILE) rather than a value.
bool IsStream(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    const size_t at = text.rfind('@');
    const std::string value = text.substr(
        equals + 1, at == std::string::npos || at < equals ? std::string::npos : at - equals - 1);
    return value.find(':') != std::string::npos || value == "noise";
}

// Standard input read line by line without blocking the loop that shows the status.
class LineReader {
public:
    // The complete lines that arrive within `timeout_ms`.
    std::vector<std::string> Poll(int timeout_ms) {
        std::vector<std::string> lines;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // A failing poll, such as one interrupted by a signal, returns no lines. Once input has
        // closed, poll with no descriptors still sleeps the timeout, so the caller's loop keeps
        // its pace instead of spinning.
        if (!m_open || poll(&input, 1, timeout_ms) <= 0) {
            if (!m_open) {
                poll(nullptr, 0, timeout_ms);
            }
            return lines;
        }
        char chunk[4096];
        // One read per call, at most 4096 bytes; anything more waits for the next Poll.
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            m_open = false; // end of input: the play goes on until it is stopped
            // The added newline flushes a last line that had none; with nothing pending it yields
            // one empty line, which SendLine skips.
            m_pending += '\n';
        } else {
            m_pending.append(chunk, static_cast<size_t>(got));
        }
        // A line without its newline yet stays in m_pending until a later read completes it.
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            lines.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return lines;
    }

private:
    // False after the first read that returns 0 or fails; from then on Poll only sleeps.
    bool m_open = true;
    // Bytes after the last newline read so far.
    std::string m_pending;
};

// The changes typed so far: the latest per pin, applied again when the modules are re-opened,
// and the signals of typed streams, which the audio thread reads until the end.
struct LiveState {
    std::vector<LiveChange> latest;
    std::deque<qxcore::Signal> signals; // a deque: its elements never move
};

// Parses one typed line with the layout session, sends it to the audio thread, then records it as
// its pin's latest. Blank and '#' lines do nothing. Every failure throws, and RunPlay prints it
// and plays on.
void SendLine(const std::string& text, const Session& layout, PlayEngine& engine,
              LiveState& state) {
    const std::string line = Trim(text);
    if (line.empty() || line[0] == '#') {
        return;
    }
    if (line.find('@') != std::string::npos) {
        throw UsageError(fmt::format("'{}': a change typed while playing applies at once; timed "
                                     "changes go in --set",
                                     line));
    }
    // IsStream decides how ParseChange reads the value, e.g. "Pan=sine:2" as a signal and
    // "Pan=0.3" as a value.
    const bool stream = IsStream(line);
    std::optional<std::string> outside;
    ScheduledInput change = layout.ParseChange(line, stream, outside);
    // ParseChange leaves a note in `outside` for a value it accepts but warns about; the change
    // still goes ahead.
    if (outside) {
        fmt::print(stderr, "qxhost: warning: '{}': {}; taken as it is\n", line, *outside);
    }
    LiveChange live{static_cast<uint32_t>(change.module),
                    change.pin,
                    change.kind,
                    change.value,
                    change.entry,
                    nullptr};
    // The signal is moved into the deque before its address is taken. A deque's push_back never
    // moves the existing elements, so addresses sent with earlier changes stay valid for the audio
    // thread.
    if (stream) {
        state.signals.push_back(std::move(change.signal));
        live.signal = &state.signals.back();
    }
    // A change the engine refuses is not recorded in `latest`, so a re-open does not apply it
    // either.
    if (!engine.Send(live)) {
        throw RunError(fmt::format("'{}': too many changes at once, this one is dropped", line));
    }
    // One entry per module and pin: the older one is removed and the new one appended. E.g.
    // Pan=0.3, Mode=Peak, Pan=0.5 leaves Mode=Peak then Pan=0.5.
    const auto same = std::find_if(state.latest.begin(), state.latest.end(), [&](auto& other) {
        return other.module == live.module && other.pin == live.pin;
    });
    if (same != state.latest.end()) {
        state.latest.erase(same);
    }
    state.latest.push_back(live);
}

// Adds the changes of a --changes file to the scene's automation.
void AddTimedChanges(const std::string& path, SceneText& scene) {
    // The lines go into the scene's --set and --stream texts unparsed, split only by IsStream.
    std::ifstream file(path);
    if (!file) {
        throw RunError(fmt::format("--changes {}: cannot read the file", path));
    }
    for (std::string text; std::getline(file, text);) {
        const std::string line = Trim(text);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        (IsStream(line) ? scene.streams : scene.sets).push_back(line);
    }
}

// The JACK input ports: each feeds a float input the host would otherwise set.
struct InputPort {
    PortFeed feed;
    std::string label;
    std::optional<std::string> source; // a port to connect from
};

// The text before '=' names the pin; without '=', substr(0, npos) takes the whole text and the
// port has no source. Only pins that their module reports as fed by the host are taken; any other
// throws UsageError.
std::vector<InputPort> InputPorts(Session& layout, const std::vector<std::string>& texts) {
    std::vector<InputPort> ports;
    for (const std::string& text : texts) {
        const size_t equals = text.find('=');
        const Session::PinRef ref = layout.ResolvePin(text.substr(0, equals));
        const int32_t pin = ref.pin->index;
        const std::string label = layout.QualifiedPinName(ref.module, pin);
        if (!layout.Module(ref.module).HostFedBuffer(pin)) {
            throw UsageError(
                fmt::format("--input {}: {} is not a float input fed by the host", text, label));
        }
        InputPort port{{ref.module, pin, nullptr, 0}, label, std::nullopt};
        if (equals != std::string::npos) {
            port.source = text.substr(equals + 1);
        }
        ports.push_back(port);
    }
    return ports;
}

void ConnectOutputs(JackClient& client, const std::vector<jack_port_t*>& outputs,
                    const std::optional<std::vector<std::string>>& connect) {
    if (!connect) {
        return;
    }
    // An empty list asks for the server's physical playback ports. Outputs and targets pair by
    // index and the extras on either side stay unconnected: e.g. 3 channels and 2 ports connect
    // the first two channels.
    const std::vector<std::string> targets = connect->empty() ? client.PlaybackPorts() : *connect;
    if (connect->empty() && targets.empty()) {
        throw RunError("--connect: the JACK server has no playback ports");
    }
    for (size_t i = 0; i < outputs.size() && i < targets.size(); ++i) {
        client.Connect(client.PortName(outputs[i]), targets[i]);
    }
}

bool IsTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

} // namespace

int RunPlay(const SceneText& scene_text, const PlayRequest& request) {
    // The check comes before the JACK client is opened.
    if (request.check_realtime && !qxrealtime::CanWatchCalls()) {
        throw UsageError("--check-realtime is not available in a sanitizer build");
    }
    CatchStopSignals();
    JackClient client(request.client_name);
    uint32_t rate = client.Rate();
    uint32_t block = client.BufferSize();

    SceneText scene = scene_text;
    if (request.changes_file) {
        AddTimedChanges(*request.changes_file, scene);
    }
    if (!scene.settings.seconds && !scene.settings.frames) {
        // Until stopped: as long as the sample clock lasts at any period size.
        scene.settings.frames = (int64_t{1} << 32) - MAX_BLOCK - 1;
    }
    // The server's rate and period replace the scene's own.
    scene.settings.rate = rate;
    scene.settings.block = static_cast<int32_t>(block);
    scene.settings.kept_messages = 0;
    // The main thread's own session: it names the ports and reads the typed changes, and is
    // never played.
    Session layout(scene);

    std::vector<jack_port_t*> outputs;
    // One output port per channel, in channel order; ConnectOutputs pairs ports and targets in
    // this order.
    for (const Probe& channel : layout.Channels()) {
        outputs.push_back(client.AddPort(channel.label, true));
    }
    const std::vector<InputPort> input_ports = InputPorts(layout, request.inputs);
    std::vector<jack_port_t*> inputs;
    std::vector<PortFeed> feeds;
    for (const InputPort& port : input_ports) {
        inputs.push_back(client.AddPort(port.label, false));
        feeds.push_back(port.feed);
    }

    LiveState live;
    PlayEngine engine(outputs, inputs, feeds, layout.Frames(), request.check_realtime);
    // The modules start at clock 0 with no live changes yet, and are installed before the
    // callbacks are registered and the client activated.
    engine.Install(engine.Prepare(scene, rate, block, 0, live.latest));
    jack_set_process_callback(client.Handle(), &PlayEngine::Process, &engine);
    jack_set_xrun_callback(client.Handle(), &PlayEngine::Xrun, &engine);
    jack_set_buffer_size_callback(client.Handle(), &PlayEngine::BufferSize, &engine);
    jack_set_sample_rate_callback(client.Handle(), &PlayEngine::SampleRate, &engine);
    jack_on_shutdown(client.Handle(), &PlayEngine::Shutdown, &engine);

    PlayOutcome outcome;
    outcome.client = client.Name();
    outcome.realtime_checked = request.check_realtime;
    const bool show_status = IsTerminal(stderr);
    {
        // Connections are made only within this scope, once the client is active; JACK connects
        // only the ports of active clients.
        Activation active(client);
        ConnectOutputs(client, outputs, request.connect);
        for (size_t i = 0; i < input_ports.size(); ++i) {
            if (input_ports[i].source) {
                client.Connect(*input_ports[i].source, client.PortName(inputs[i]));
            }
        }

        LineReader reader;
        const auto started = std::chrono::steady_clock::now();
        auto shown = started;
        for (;;) {
            if (const int signal = StopSignal()) {
                outcome.stopped_by = StopSignalName(signal);
                break;
            }
            if (engine.Figures().finished.load()) {
                outcome.stopped_by = "seconds";
                break;
            }
            if (engine.ServerGone()) {
                outcome.stopped_by = "server";
                break;
            }
            // A zero from AnnouncedBlock or AnnouncedRate means nothing was announced. E.g. a
            // server that moves from 256 to 512 frames gives new_block 512, so the modules are
            // rebuilt for 512 and the latest typed changes are applied to them again.
            const uint32_t new_block = engine.AnnouncedBlock() ? engine.AnnouncedBlock() : block;
            const uint32_t new_rate = engine.AnnouncedRate() ? engine.AnnouncedRate() : rate;
            if (new_block != block || new_rate != rate) {
                // The audio thread plays silence meanwhile; the new modules take over at the
                // old ones' clock.
                engine.Suspend();
                block = new_block;
                rate = new_rate;
                // The new modules continue from the sample clock of the first installed instance.
                const uint32_t clock = engine.Installed().instances.front()->Clock();
                engine.Install(engine.Prepare(scene, rate, block, clock, live.latest));
                ++outcome.reopened;
                fmt::print(stderr, "{}qxhost: modules re-opened for periods of {} at {} Hz\n",
                           show_status ? "\r\033[K" : "", block, rate);
            }
            // The "\r\033[K" prefix clears the status line first, so the error shows on a line of
            // its own.
            for (const std::string& line : reader.Poll(POLL_MS)) {
                try {
                    SendLine(line, layout, engine, live);
                } catch (const std::exception& error) {
                    fmt::print(stderr, "{}qxhost: error: {}\n", show_status ? "\r\033[K" : "",
                               error.what());
                }
            }
            const auto now = std::chrono::steady_clock::now();
            // Load is sampled only from LOAD_AFTER on; the samples before it are dropped.
            if (now - started >= LOAD_AFTER) {
                outcome.load.Add(client.DspLoad());
            }
            // The status is redrawn at most every STATUS_EVERY, and only when standard error is a
            // terminal; "\033[K" clears what a longer earlier line left.
            if (show_status && now - shown >= STATUS_EVERY) {
                shown = now;
                fmt::print(stderr, "\r{}\033[K", StatusLine(engine, outcome.load));
                std::fflush(stderr);
            }
        }
        if (show_status) {
            fmt::print(stderr, "\r\033[K");
        }
    }
    // The summary is built only after the loop has ended.
    const nlohmann::ordered_json summary = PlaySummaryJson(engine, outcome);
    if (request.json) {
        fmt::print("{}\n", summary.dump(2));
    } else {
        fmt::print("{}", PlaySummaryText(summary));
    }
    return 0;
}

} // namespace qxcli
