// Instances patched output to input, run in the order they were added.
#include "qxhost/Host.h"

namespace qxhost {

Instance& Patch::Add(PluginLibrary& library, const InstanceOptions& options) {
    m_instances.push_back(std::make_unique<Instance>(library, options));
    m_positions[m_instances.back().get()] = m_instances.size() - 1;
    return *m_instances.back();
}

void Patch::Connect(Instance& source, int32_t out_pin, Instance& destination, int32_t in_pin) {
    const auto source_position = m_positions.find(&source);
    const auto destination_position = m_positions.find(&destination);
    if (source_position == m_positions.end() || destination_position == m_positions.end()) {
        throw std::invalid_argument("both modules must belong to the patch");
    }
    // Each block runs the instances in order: a source must have filled its output before
    // the destination reads it.
    if (source_position->second >= destination_position->second) {
        throw std::invalid_argument("a connection must lead to a module added later");
    }
    destination.ConnectInput(in_pin, source, out_pin);
}

void Patch::Open() {
    for (const std::unique_ptr<Instance>& instance : m_instances) {
        instance->Open();
    }
}

void Patch::RunBlock(std::optional<int32_t> frames) {
    for (const std::unique_ptr<Instance>& instance : m_instances) {
        instance->RunBlock(frames);
    }
}

} // namespace qxhost
