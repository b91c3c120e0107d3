// A scene made real: the plug-ins loaded and patched in an order that lets every source run
// before its destinations, and every pin text matched to a pin.
#pragma once

#include "Scene.h"
#include "qxcore/Host.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qxcli {

// Status messages and sleep requests a render keeps per module and lists in its summary; the
// others are only counted, unless all are asked for.
constexpr size_t LISTED_MESSAGES = 20;

// A float pin whose samples a sink takes, with the label it shows them under.
struct Probe {
    size_t module = 0; // index in the session's order
    int32_t pin = 0;
    std::string label; // "Left" in a single-module render, "panner.Left" in a patch
};

// A change of an input that the render queues at `clock`.
struct ScheduledInput {
    enum Kind { CHANGE_VALUE, CHANGE_ENTRY, CHANGE_STREAM };
    size_t module = 0;
    int32_t pin = 0;
    uint32_t clock = 0;
    Kind kind = CHANGE_VALUE;
    float value = 0.0f;    // CHANGE_VALUE
    int32_t entry = 0;     // CHANGE_ENTRY
    qxcore::Signal signal; // CHANGE_STREAM
};

class Session {
public:
    // Loads every plug-in and resolves the scene. Throws UsageError for anything the scene gets
    // wrong, RunError or qxcore::HostError for a file that cannot be used.
    explicit Session(const SceneText& scene);

    qxcore::Patch& Modules() { return m_patch; }
    qxcore::Instance& Module(size_t module) { return *m_patch.Instances()[module]; }
    const std::string& ModuleName(size_t module) const { return m_names[module]; }
    const std::string& ModuleFile(size_t module) const { return m_libraries[module]->Path(); }
    size_t ModuleCount() const { return m_names.size(); }

    // Each unpatched input's start value at clock 0, then the scene's automation.
    const std::vector<ScheduledInput>& Changes() const { return m_changes; }
    const std::vector<Probe>& Channels() const { return m_channels; }
    const std::vector<Probe>& PlotProbes() const { return m_plot_probes; }

    double Rate() const { return m_rate; }
    int32_t Block() const { return m_block; }
    uint64_t Frames() const { return m_frames; }

    std::string QualifiedPinName(size_t module, int32_t pin) const;

    // The change that a "PIN=VALUE[@TIME]" text (a "PIN=SIGNAL[@TIME]" one when `stream`) asks
    // for, checked as the scene's own automation is; `outside` tells why a value lies outside
    // the pin's range or list, when it does. Throws UsageError.
    ScheduledInput ParseChange(const std::string& text, bool stream,
                               std::optional<std::string>& outside) const;

    // The pin a "PIN" text names ("MODULE.PIN" in a patch); throws UsageError.
    struct PinRef {
        size_t module = 0;
        const qxcore::PinInfo* pin = nullptr;
    };
    PinRef ResolvePin(const std::string& text) const;

private:
    void CheckSettings(const SceneText& scene);
    void Load(const SceneText& scene);
    void Connect(const ConnectionText& connection);
    void AddAutomation(const std::string& text, bool stream);
    void AddStartValues();
    Probe MakeProbe(const std::string& text, const std::string& context, bool output_only) const;
    void ChooseProbes(const SceneText& scene);

    double m_rate = 0.0;
    int32_t m_block = 0;
    uint64_t m_frames = 0;
    std::vector<std::unique_ptr<qxcore::PluginLibrary>> m_libraries; // outlive the instances
    qxcore::Patch m_patch;
    std::vector<std::string> m_names;
    std::unordered_map<std::string, size_t> m_positions; // module name -> index in m_names
    std::vector<std::vector<bool>> m_patched_inputs;     // per module, per pin
    std::vector<ScheduledInput> m_changes;
    std::vector<Probe> m_channels;
    std::vector<Probe> m_plot_probes;
};

} // namespace qxcli
