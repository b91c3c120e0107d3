/*
 * Builds a render's state from a parsed scene: it checks the settings, loads every plug-in in an
 * order where each connection runs from an earlier module to a later one, wires the connections,
 * and queues the scene's sets and streams, then start values, then probes. The constructor's order
 * matters. Load fills the names and positions that ResolvePin needs. Connect marks the patched
 * inputs that automation and start values must skip. AddStartValues runs after the automation so
 * it can leave out inputs the scene already changes at clock 0. Every index the session hands out,
 * in probes and in changes, is a position in that sorted order, not in the scene.
 */
#include "Session.h"

#include "Errors.h"
#include "Limits.h"
#include "NumberText.h"
#include "Pins.h"
#include "Signals.h"

#include <algorithm>
#include <fmt/format.h>
#include <queue>

namespace qxcli {
namespace {

// The text before the first '.', or the whole text when there is none: "panner.Left" gives
// "panner".
std::string ModulePart(const std::string& pin_text) {
    return pin_text.substr(0, pin_text.find('.'));
}

// Orders the modules so that every connection leads from an earlier module to a later one,
// keeping the scene's order wherever the connections allow it: each step places the first
// module in scene order whose sources are all placed (Kahn's order with the ready modules in a
// heap), in O((modules + links) log modules).
std::vector<size_t> SourcesFirst(size_t count, const std::vector<std::pair<size_t, size_t>>& links,
                                 const std::vector<std::string>& names) {
    // Each module's outgoing links, and the count of its incoming links not yet placed. A repeated
    // link is counted twice and also released twice, so the count still reaches zero.
    std::vector<std::vector<size_t>> destinations(count);
    std::vector<size_t> waiting_sources(count, 0);
    for (const auto& [from, to] : links) {
        destinations[from].push_back(to);
        ++waiting_sources[to];
    }
    // A min-heap, so the lowest scene index among the ready modules goes first. For modules a, b,
    // c with c -> a, the heap starts with b and c, which gives b, then c, then a once c has
    // released it.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    for (size_t module = 0; module < count; ++module) {
        if (waiting_sources[module] == 0) {
            ready.push(module);
        }
    }
    std::vector<size_t> order;
    while (!ready.empty()) {
        const size_t next = ready.top();
        ready.pop();
        order.push_back(next);
        for (const size_t destination : destinations[next]) {
            if (--waiting_sources[destination] == 0) {
                ready.push(destination);
            }
        }
    }
    // A cycle is the only way modules stay unplaced. Every module still waiting is named,
    // including those that only hang below the cycle.
    if (order.size() < count) {
        std::vector<std::string> waiting;
        for (size_t module = 0; module < count; ++module) {
            if (waiting_sources[module] > 0) {
                waiting.push_back(names[module]);
            }
        }
        throw UsageError(
            fmt::format("the connections form a cycle among modules {}", fmt::join(waiting, ", ")));
    }
    return order;
}

// Runs `step`, prefixing the one-line message of a failure with what was being resolved.
template <class Step>
auto InContext(const std::string& context, Step step) {
    // The result type is the step's own. Only UsageError and RunError get the prefix, and each is
    // rethrown as the same kind, so callers can still tell them apart. Other exceptions pass
    // through unchanged.
    try {
        return step();
    } catch (const UsageError& error) {
        throw UsageError(context + ": " + error.what());
    } catch (const RunError& error) {
        throw RunError(context + ": " + error.what());
    }
}

// "PIN=VALUE[@TIME]" in its parts.
struct AutomationParts {
    std::string pin;                 // before the first '='
    std::string value;               // after it, up to a final "@TIME"
    std::optional<std::string> time; // after the last '@'
};

// Throws UsageError when the '=' or a part is missing.
AutomationParts SplitAutomation(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        throw UsageError("'" + text + "' is not PIN=VALUE[@TIME]");
    }
    AutomationParts parts{text.substr(0, equals), text.substr(equals + 1), std::nullopt};
    const size_t at = parts.value.rfind('@');
    if (at != std::string::npos) {
        parts.time = parts.value.substr(at + 1);
        parts.value.erase(at);
        if (parts.value.empty() || parts.time->empty()) {
            throw UsageError("'" + text + "' is not PIN=VALUE[@TIME]");
        }
    }
    return parts;
}

} // namespace

// The scene's sets are queued before its streams. Both go through AddAutomation, which rejects a
// second change of the same pin at the same sample whichever list it comes from.
Session::Session(const SceneText& scene) {
    CheckSettings(scene);
    Load(scene);
    for (const ConnectionText& connection : scene.connections) {
        Connect(connection);
    }
    for (const std::string& text : scene.sets) {
        AddAutomation(text, false);
    }
    for (const std::string& text : scene.streams) {
        AddAutomation(text, true);
    }
    AddStartValues();
    ChooseProbes(scene);
}

void Session::CheckSettings(const SceneText& scene) {
    // The rate and frame count are needed before any automation is parsed: ParseChange turns times
    // into samples with m_rate and checks them against m_frames.
    m_frames = CheckedFrames(scene);
    m_rate = scene.settings.rate;
    m_block = scene.settings.block;
}

// Scene positions serve only to build the links for SourcesFirst. Modules are then loaded in the
// sorted order, so m_libraries, the patch's instances, m_names and m_patched_inputs all share one
// index. m_positions maps each name to that index.
void Session::Load(const SceneText& scene) {
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> scene_positions;
    for (const ModuleText& module : scene.modules) {
        scene_positions.emplace(module.name, names.size());
        names.push_back(module.name);
    }
    std::vector<std::pair<size_t, size_t>> links;
    for (const ConnectionText& connection : scene.connections) {
        const auto find = [&](const std::string& pin_text) {
            const auto found = scene_positions.find(ModulePart(pin_text));
            if (found == scene_positions.end()) {
                throw UsageError(fmt::format("connection {} -> {}: no module '{}'", connection.from,
                                             connection.to, ModulePart(pin_text)));
            }
            return found->second;
        };
        // Both endpoints are looked up before any library is loaded, so a connection naming an
        // unknown module fails without loading a file.
        links.emplace_back(find(connection.from), find(connection.to));
    }
    for (const size_t index : SourcesFirst(names.size(), links, names)) {
        const ModuleText& module = scene.modules[index];
        // The library is kept in m_libraries and the instance is made from that kept copy.
        m_libraries.push_back(std::make_unique<qxcore::PluginLibrary>(module.file));
        qxcore::InstanceOptions options;
        options.sample_rate = static_cast<float>(m_rate);
        options.block_size = m_block;
        options.host_pin_count = module.host_pins;
        options.start_clock = scene.settings.start_clock;
        options.change_room = scene.settings.change_room;
        options.checking =
            scene.settings.check_buffers ? qxcore::Checking::FULL : qxcore::Checking::OFF;
        // Limits the kept requests only when not every message is asked for; otherwise the option
        // stays at InstanceOptions' default.
        if (!scene.settings.all_messages) {
            options.kept_requests = scene.settings.kept_messages.value_or(LISTED_MESSAGES);
        }
        const qxcore::Instance& instance = m_patch.Add(*m_libraries.back(), options);
        m_positions.emplace(module.name, m_names.size());
        m_names.push_back(module.name);
        // One flag per pin of the new instance, all false until Connect marks an input.
        m_patched_inputs.emplace_back(instance.Info().pins.size(), false);
    }
}

// Falls back to the number itself for a pin outside the module's list. For the single unnamed
// module it gives the bare pin name.
std::string Session::QualifiedPinName(size_t module, int32_t pin) const {
    const std::vector<qxcore::PinInfo>& pins = m_patch.Instances()[module]->Info().pins;
    const std::string pin_name = pin >= 0 && pin < static_cast<int32_t>(pins.size())
                                     ? pins[static_cast<size_t>(pin)].name
                                     : std::to_string(pin);
    return m_names[module].empty() ? pin_name : m_names[module] + "." + pin_name;
}

Session::PinRef Session::ResolvePin(const std::string& text) const {
    // A single unnamed module takes the whole text as the pin; a patch names "module.pin".
    size_t module = 0;
    std::string pin_text = text;
    if (!(m_names.size() == 1 && m_names[0].empty())) {
        // Only the first dot splits the text, so "mix.In.L" looks for the module "mix" and the pin
        // "In.L". A text with no dot fails even if it matches a module name.
        const size_t dot = text.find('.');
        const auto found = m_positions.find(text.substr(0, dot));
        if (dot == std::string::npos || found == m_positions.end()) {
            throw UsageError(
                fmt::format("'{}' is not MODULE.PIN with a module of the patch", text));
        }
        module = found->second;
        pin_text = text.substr(dot + 1);
    }
    const qxcore::ModuleInfo& info = m_patch.Instances()[module]->Info();
    // The owner is the plug-in's own name for the single unnamed module, else "module 'NAME'", and
    // it is passed to FindPin.
    const std::string owner =
        m_names[module].empty() ? info.name : fmt::format("module '{}'", m_names[module]);
    return {module, &FindPin(info, pin_text, owner)};
}

void Session::Connect(const ConnectionText& connection) {
    // Both pins are resolved before either is checked. An output may feed any number of inputs,
    // but an input takes just one connection.
    InContext(fmt::format("connection {} -> {}", connection.from, connection.to), [&] {
        const PinRef from = ResolvePin(connection.from);
        const PinRef to = ResolvePin(connection.to);
        if (from.pin->direction != DIR_OUT || from.pin->datatype != DT_FLOAT) {
            throw UsageError(connection.from + " is not a float output");
        }
        if (to.pin->direction != DIR_IN || to.pin->datatype != DT_FLOAT) {
            throw UsageError(connection.to + " is not a float input");
        }
        // Using std::vector<bool>'s reference proxy makes the assignment below write back into
        // m_patched_inputs.
        std::vector<bool>::reference patched = m_patched_inputs[to.module][to.pin->index];
        if (patched) {
            throw UsageError(connection.to + " is already connected");
        }
        // The flag is set before the patch is connected, so later automation and start values
        // treat the input as patched.
        patched = true;
        m_patch.Connect(Module(from.module), from.pin->index, Module(to.module), to.pin->index);
    });
}

void Session::AddStartValues() {
    // Queued before the automation; an automated change at clock 0 replaces the start value.
    std::vector<ScheduledInput> starts;
    for (size_t module = 0; module < ModuleCount(); ++module) {
        for (const qxcore::PinInfo& pin : Module(module).Info().pins) {
            const bool replaced =
                std::any_of(m_changes.begin(), m_changes.end(), [&](const ScheduledInput& other) {
                    return other.module == module && other.pin == pin.index && other.clock == 0;
                });
            // A start value is queued only for an input the host sets, that no connection drives
            // and that the scene's automation leaves alone at clock 0.
            if (!IsSettableInput(pin) || m_patched_inputs[module][pin.index] || replaced) {
                continue;
            }
            const StartValue start = StartValueOf(pin);
            ScheduledInput change;
            change.module = module;
            change.pin = pin.index;
            change.kind =
                start.is_entry ? ScheduledInput::CHANGE_ENTRY : ScheduledInput::CHANGE_VALUE;
            change.value = start.sample;
            change.entry = start.entry;
            starts.push_back(change);
        }
    }
    // The start values are inserted in one block at the front, so Changes() lists them before the
    // automation, in module and pin order.
    m_changes.insert(m_changes.begin(), starts.begin(), starts.end());
}

ScheduledInput Session::ParseChange(const std::string& text, bool stream,
                                    std::optional<std::string>& outside) const {
    // The checks run in this order: the text's shape, the pin, whether the host sets it, whether
    // it is patched, whether a stream suits it, then its time. The first that fails gives the
    // message.
    return InContext(fmt::format("{} '{}'", stream ? "stream" : "set", text), [&] {
        const AutomationParts parts = SplitAutomation(text);
        const PinRef target = ResolvePin(parts.pin);
        const qxcore::PinInfo& pin = *target.pin;
        const std::string label = QualifiedPinName(target.module, pin.index);
        if (!IsSettableInput(pin)) {
            throw UsageError(fmt::format("{} is {} {} pin, not an input the host sets", label,
                                         pin.direction == DIR_OUT ? "an output" : "a",
                                         DatatypeName(pin.datatype)));
        }
        if (m_patched_inputs[target.module][pin.index]) {
            throw UsageError(label + " is connected to an output");
        }
        if (stream && pin.datatype != DT_FLOAT) {
            throw UsageError(label + " is a " + DatatypeName(pin.datatype) +
                             " pin: it takes values, not streams");
        }
        // With no "@TIME" the change lands at clock 0.
        const uint64_t clock = parts.time ? ParseTime(*parts.time, m_rate) : 0;
        // The clock must lie inside the render. With 48000 frames, a time that works out to sample
        // 48000 is refused, while sample 47999 is taken.
        if (clock >= m_frames) {
            throw UsageError(fmt::format("time {} (sample {}) lies beyond the render of {} frames",
                                         *parts.time, clock, m_frames));
        }
        ScheduledInput parsed;
        parsed.module = target.module;
        parsed.pin = pin.index;
        parsed.clock = static_cast<uint32_t>(clock);
        // A float value keeps the default kind, CHANGE_VALUE. Only streams and list entries set
        // the kind.
        if (stream) {
            parsed.kind = ScheduledInput::CHANGE_STREAM;
            StreamSignal made = MakeSignal(parts.value, m_rate, m_frames);
            parsed.signal = std::move(made.signal);
            // A stream is checked by its least and greatest sample. A value outside the pin's
            // range is reported through `outside`, not thrown.
            outside = StreamOutsideOfPin(pin, made.low, made.high);
        } else if (pin.datatype == DT_FLOAT) {
            parsed.value = ParseSample(parts.value);
            outside = OutsideOfPin(pin, parsed.value);
        } else {
            parsed.kind = ScheduledInput::CHANGE_ENTRY;
            parsed.entry = ParseEntry(pin, parts.value);
            outside = OutsideOfList(pin, parsed.entry);
        }
        return parsed;
    });
}

void Session::AddAutomation(const std::string& text, bool stream) {
    std::optional<std::string> outside;
    ScheduledInput change = ParseChange(text, stream, outside);
    // Compared against every change queued so far, so a set and a stream of the same pin at the
    // same sample clash too.
    const bool repeated =
        std::any_of(m_changes.begin(), m_changes.end(), [&](const ScheduledInput& other) {
            return other.module == change.module && other.pin == change.pin &&
                   other.clock == change.clock;
        });
    if (repeated) {
        throw UsageError(fmt::format("{} '{}': {} already changes at sample {}",
                                     stream ? "stream" : "set", text,
                                     QualifiedPinName(change.module, change.pin), change.clock));
    }
    // A value outside the pin's range or list only warns, and it is queued unchanged.
    if (outside) {
        fmt::print(stderr, "qxhost: warning: {} '{}': {}; taken as it is\n",
                   stream ? "stream" : "set", text, *outside);
    }
    m_changes.push_back(std::move(change));
}

Probe Session::MakeProbe(const std::string& text, const std::string& context,
                         bool output_only) const {
    return InContext(context, [&]() -> Probe {
        const PinRef ref = ResolvePin(text);
        const qxcore::PinInfo& pin = *ref.pin;
        // Channels must be float outputs, while plot pins may be any float pin, input or output.
        if (pin.datatype != DT_FLOAT || (output_only && pin.direction != DIR_OUT)) {
            throw UsageError(text + " is not a float " + (output_only ? "output" : "pin"));
        }
        return {ref.module, pin.index, QualifiedPinName(ref.module, pin.index)};
    });
}

void Session::ChooseProbes(const SceneText& scene) {
    // Without listed channels, every float output of every module is a channel, in module and pin
    // order.
    if (scene.channels) {
        for (const std::string& text : *scene.channels) {
            m_channels.push_back(MakeProbe(text, "channel '" + text + "'", true));
        }
    } else {
        for (size_t module = 0; module < ModuleCount(); ++module) {
            for (const qxcore::PinInfo& pin : Module(module).Info().pins) {
                if (pin.direction == DIR_OUT && pin.datatype == DT_FLOAT) {
                    m_channels.push_back({module, pin.index, QualifiedPinName(module, pin.index)});
                }
            }
        }
    }
    if (scene.plot_pins) {
        for (const std::string& text : *scene.plot_pins) {
            m_plot_probes.push_back(MakeProbe(text, "plot pin '" + text + "'", false));
        }
        // Listed plot pins replace the default entirely, so the channels are not added to them.
        return;
    }
    for (size_t module = 0; module < ModuleCount(); ++module) {
        for (const qxcore::PinInfo& pin : Module(module).Info().pins) {
            if (pin.direction == DIR_IN && pin.datatype == DT_FLOAT) {
                m_plot_probes.push_back({module, pin.index, QualifiedPinName(module, pin.index)});
            }
        }
    }
    // The default plot shows every float input first, then the channels.
    m_plot_probes.insert(m_plot_probes.end(), m_channels.begin(), m_channels.end());
}

} // namespace qxcli
