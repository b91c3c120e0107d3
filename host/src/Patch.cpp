// Instances patched output to input, run in the order they were added.
#include "qxhost/Host.h"

#include <algorithm>

namespace qxhost {

Instance& Patch::Add(PluginLibrary& library, const InstanceOptions& options) {
    m_instances.push_back(std::make_unique<Instance>(library, options));
    return *m_instances.back();
}

void Patch::Connect(Instance& source, int32_t out_pin, Instance& destination, int32_t in_pin) {
    const auto position = [this](const Instance& instance) {
        return std::find_if(
            m_instances.begin(), m_instances.end(),
            [&](const std::unique_ptr<Instance>& added) { return added.get() == &instance; });
    };
    const auto source_position = position(source);
    const auto destination_position = position(destination);
    if (source_position == m_instances.end() || destination_position == m_instances.end()) {
        throw std::invalid_argument("both modules must belong to the patch");
    }
    // Each block runs the instances in order: a source must have filled its output before
    // the destination reads it.
    if (source_position >= destination_position) {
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
