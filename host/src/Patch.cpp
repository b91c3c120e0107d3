// Instances patched output to input, run in the order they were added.
#include "InstanceImpl.h"

#include <array>
#include <utility>

namespace qxcore {

Instance& Patch::Add(PluginLibrary& library, const InstanceOptions& options) {
    m_instances.push_back(std::make_unique<Instance>(library, options));
    m_positions[m_instances.back().get()] = m_instances.size() - 1;
    m_run.push_back(m_instances.back()->m_impl.get());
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

namespace {

// The checked instances whose outputs wait for their check, the last two to run: adding one
// checks the oldest. Read back at once, the outputs would wait for the module's stores to
// reach the cache; two instances later they are there.
class WaitingChecks {
public:
    void Add(Instance::Implementation& instance) {
        if (Instance::Implementation* const oldest = std::exchange(m_waiting[m_next], &instance)) {
            oldest->CheckBlock();
        }
        m_next = (m_next + 1) % m_waiting.size();
    }
    void CheckAll() { // oldest first: its module's stores have had the longest
        for (size_t i = 0; i < m_waiting.size(); ++i) {
            const size_t at = (m_next + i) % m_waiting.size();
            if (Instance::Implementation* const waiting = std::exchange(m_waiting[at], nullptr)) {
                waiting->CheckBlock();
            }
        }
    }

private:
    std::array<Instance::Implementation*, 2> m_waiting{};
    size_t m_next = 0;
};

} // namespace

// The states are walked directly, and the next ones fetched ahead: with many instances each
// block is a walk through memory that the caches no longer hold. A state's two lines of block
// fields are fetched four instances ahead and its module (with checks on, its list of outputs
// too) two ahead, far enough to cover a memory access. Every check is made before the block
// returns.
void Patch::RunBlock(std::optional<int32_t> frames) {
    constexpr size_t STATE_AHEAD = 4;
    constexpr size_t MODULE_AHEAD = 2;
    const size_t count = m_run.size();
    WaitingChecks checks;
    for (size_t i = 0; i < count; ++i) {
        if (i + STATE_AHEAD < count) {
            const char* state = reinterpret_cast<const char*>(m_run[i + STATE_AHEAD]);
            __builtin_prefetch(state);
            __builtin_prefetch(state + 64);
        }
        if (i + MODULE_AHEAD < count) {
            m_run[i + MODULE_AHEAD]->FetchAhead();
        }
        Instance::Implementation& instance = *m_run[i];
        const int32_t length = frames.value_or(instance.block_size);
        if (!instance.descriptor || length <= 0 || length > instance.block_size) {
            checks.CheckAll();                // before anything can throw
            m_instances[i]->RunBlock(frames); // does nothing for 0 samples, or says what is wrong
            continue;
        }
        if (instance.StartBlock(length, 0)) {
            checks.Add(instance);
        }
    }
    checks.CheckAll();
}

} // namespace qxcore
