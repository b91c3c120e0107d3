// The host-side state of one module instance: its pins' buffers and inputs, the input changes
// waiting for their block, the patch links, and the callback through which the module reaches
// the host.
#pragma once

#include "qxhost/Host.h"

#include <map>
#include <unordered_map>

namespace qxhost {

struct Instance::Implementation {
    // An input fed by the host: a constant value, or a signal when `signal` is set.
    struct InputSource {
        float value = 0.0f;
        Signal signal;

        // Writes samples [from, to) of a buffer whose element 0 is at `block_start`.
        void Fill(uint32_t block_start, float* buffer, int32_t from, int32_t to) const;
    };

    // An input change waiting for the block that contains its clock: the status event to
    // deliver and, for a host-fed float input, what fills its buffer from that sample on.
    struct PendingChange {
        uint32_t clock = 0;
        int32_t pin = 0;
        int32_t status = PIN_STATIC;
        int32_t value = 0;
        std::optional<InputSource> source;
    };

    // One end of a patch cable: a pin of another instance.
    struct Link {
        Implementation* instance = nullptr;
        int32_t pin = 0;
    };

    // What the host keeps for one pin index. Direction and datatype are known for described
    // pins and for pins a revision-2 module duplicates from its last description.
    struct PinSlot {
        std::optional<PinDirection> direction;
        std::optional<PinDatatype> datatype;
        void* variable = nullptr;        // the module variable the host writes the buffer into
        std::unique_ptr<float[]> buffer; // block size plus guard samples
        InputSource input;               // what fills a host-fed input's buffer now
        float held = 0.0f;               // an output's last sample, held while the module sleeps
        std::optional<Link> source;      // the output this input is patched to
        std::vector<Link> targets;       // the inputs this output is patched to

        bool IsFloat(PinDirection wanted) const {
            return direction == wanted && datatype == DT_FLOAT;
        }
    };

    Implementation(Instance& owner, PluginLibrary& library);

    // The host callback every module of every instance receives; finds the instance through
    // the descriptor.
    static intptr_t QX_CALL Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt);
    static void Register(ModuleDescriptor* descriptor, Implementation* instance);
    static void Unregister(ModuleDescriptor* descriptor);
    static Implementation* Find(ModuleDescriptor* descriptor);
    static std::unordered_map<ModuleDescriptor*, Implementation*>& Registry();

    intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    void ForwardStatus(int32_t out_pin, int32_t status, uint32_t clock);

    int32_t HostPinCount() const;
    int32_t PinLimit() const;   // events may name pins below this
    PinSlot* Slot(int32_t pin); // null for an index no event may name
    float* EnsureBuffer(PinSlot& slot);
    const float* BufferOf(const PinSlot& slot) const; // the source's buffer for a patched input
    uint32_t BufferClock(int32_t pin);
    PinSlot& HostFedInput(int32_t pin); // throws unless the host fills this pin's buffer

    void Queue(PendingChange change);
    void FillInputs(const std::vector<PendingChange>& due, int32_t frames);
    void DeliverEvents(const std::vector<PendingChange>& due);
    void PrepareOutputs();
    void CheckOutputs(int32_t frames);
    void RememberOutputs(int32_t frames);
    void HoldOutputs(int32_t frames);
    void Unlink();

    Instance& owner;
    PluginLibrary& library;
    int32_t buffer_length = 0;
    uint32_t block_start = 0; // clock of element 0 of every buffer
    std::map<int32_t, PinSlot> slots;
    std::vector<PendingChange> pending; // by clock; equal clocks in order of arrival
};

} // namespace qxhost
