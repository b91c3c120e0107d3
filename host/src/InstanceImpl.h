// The host-side state of one module instance: its pins' buffers and inputs, the input changes
// waiting for their block, the patch links, the records, and the callback through which the
// module reaches the host.
//
// Who owns what: the Implementation owns every piece of an instance's state, and every field
// here is written only by the Implementation's own functions, each on its own instance (a patch
// link that touches two instances asks the other one to do its part). Instance, the public half,
// owns only the pointer to its Implementation: its functions check the caller's arguments and
// forward, and they read the records to answer. Patch owns the order in which instances run.
//
// The block path works on flat arrays: `slots` is indexed by pin, and the pins a block touches
// (host-fed inputs, outputs) are listed once, when the first block after a change of the pins
// runs, so that a block walks no tree and allocates nothing.
#pragma once

#include "SentinelLoops.h"
#include "qxcore/CallRecord.h"
#include "qxcore/Host.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace qxcore {

struct alignas(64) Instance::Implementation {
    // An input fed by the host: a constant value, or a signal when `signal` is set.
    struct InputSource {
        float value = 0.0f;
        Signal signal;
    };

    // An input change waiting for the block that contains its clock: the status event to
    // deliver and, for a host-fed float input, what fills its buffer from that sample on.
    struct PendingChange {
        uint32_t clock = 0;
        int32_t pin = 0;
        int32_t status = PIN_STATIC;
        int32_t value = 0;
        bool has_source = false; // a host-fed float input: `source` fills it from `clock` on
        bool forwarded = false;  // a status forwarded from a patched output
        InputSource source;
    };

    // One end of a patch cable: a pin of another instance.
    struct Link {
        Implementation* instance = nullptr;
        int32_t pin = 0;
    };

    // A pin's samples, aligned to a cache line: a block of 64 samples fills four lines and its
    // guard samples the next one, rather than straddling one more.
    struct AlignedDelete {
        void operator()(float* samples) const {
            operator delete[](samples, std::align_val_t(BUFFER_ALIGNMENT));
        }
    };
    static constexpr size_t BUFFER_ALIGNMENT = 64;
    using Samples = std::unique_ptr<float[], AlignedDelete>;

    // What the host keeps for one pin index. Direction and datatype are known for described
    // pins and for pins a revision-2 module duplicates from its last description.
    struct PinSlot {
        bool known = false;
        PinDirection direction = DIR_IN;
        PinDatatype datatype = DT_FLOAT;
        void* variable = nullptr;   // the module variable the host writes the buffer into
        Samples buffer;             // capacity plus guard samples
        InputSource input;          // what fills a host-fed input's buffer now
        bool steady = true;         // the whole buffer holds input.value: nothing to fill per block
        int32_t fill_from = 0;      // within a block: the first element not yet filled
        std::optional<Link> source; // the output this input is patched to
        std::vector<Link> targets;  // the inputs this output is patched to
        // A patched input: the status (and static value) last delivered, -1 before the first.
        int32_t seen_status = -1;
        float seen_value = 0.0f;

        bool IsFloat(PinDirection wanted) const {
            return known && direction == wanted && datatype == DT_FLOAT;
        }
    };

    Implementation(ModuleEntryProc entry, std::string origin, const InstanceOptions& options);

    // The host callback every module of every instance receives. The module calls back only
    // while the host is inside one of its calls on this thread, so the instance is the one that
    // call set (CallScope): no registry, no lock.
    static intptr_t QX_CALL Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt);

    // The instance whose module the host is calling on this thread.
    static thread_local Implementation* called;
    // Where every call is noted (RecordCallsInto), or null.
    static CallRecord* call_record;

    // Marks this instance as the one being called, for `call`, until the scope ends. Inline:
    // every block passes through one.
    class CallScope {
    public:
        CallScope(Implementation& instance, int32_t call)
            : m_instance(instance), m_previous(called), m_previous_call(instance.call),
              m_record(call_record) {
            called = &instance;
            instance.call = call;
            if (m_record) {
                m_record->call = call;
                m_record->inside = 1;
                ++m_record->started;
                m_record->clock = instance.clock;
                m_record->block_size = instance.told_block_size;
                m_record->sample_rate = instance.told_sample_rate;
                m_record->blocks = instance.blocks_processed;
            }
        }
        ~CallScope() {
            if (m_record) {
                m_record->inside = 0;
            }
            m_instance.call = m_previous_call;
            called = m_previous;
        }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Implementation& m_instance;
        Implementation* m_previous;
        int32_t m_previous_call;
        CallRecord* m_record;
    };

    void Create(ModuleEntryProc entry);
    void ReadProperties();
    void GiveBuffers();
    int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

    intptr_t Answer(ModuleDescriptor* descriptor, int32_t opcode, int32_t index, int32_t value,
                    void* ptr, float opt);
    void Record(const HostRequest& request);
    bool RecordsBounded() const {
        return options.kept_requests != std::numeric_limits<size_t>::max();
    }
    void CheckRequest(ModuleDescriptor* descriptor, const HostRequest& request);
    void AddRequestFault(RequestFault::Kind kind, const HostRequest& request);
    void ForwardStatus(int32_t out_pin, int32_t status, uint32_t clock);

    int32_t HostPinCount() const;
    int32_t PinLimit() const;   // events may name pins below this
    PinSlot* Slot(int32_t pin); // null for an index no event may name
    float* EnsureBuffer(PinSlot& slot);
    const float* BufferOf(const PinSlot& slot) const; // the source's buffer for a patched input
    uint32_t BufferClock(int32_t pin) const;
    PinSlot& HostFedInput(int32_t pin); // throws unless the host fills this pin's buffer

    void Queue(PendingChange change);
    // Patch links. Each instance writes only its own slots: Connect patches this instance's
    // input to `source`'s output and has the source record the link (AddTarget); when an
    // instance goes, Unlink has each source drop the link (RemoveTarget) and each patched
    // input fall back to a buffer of its own (LoseSource).
    void Connect(int32_t in_pin, Implementation& source, int32_t out_pin);
    float* AddTarget(int32_t out_pin, Link target); // answers the output's buffer
    void RemoveTarget(int32_t out_pin, Link target);
    void LoseSource(int32_t in_pin);
    void ListPins();
    void FillInputs(size_t due, int32_t offset, int32_t frames);
    void Fill(PinSlot& slot, int32_t from, int32_t to, bool last);
    void DeliverEvents(size_t due);
    bool ChangesWhatTheInputSees(PinSlot& slot, const PendingChange& change);
    void PrepareOutputs();
    void CheckOutputs(int32_t offset, int32_t frames);
    void AddBufferFault(BufferFault::Kind kind, int32_t pin, int32_t index);
    void HoldOutputs();
    // One block. Inline, with the common case first: an awake module, no change due, its
    // inputs already holding their constants. Anything else goes through PrepareBlock. True
    // when the module ran with checks on: its outputs then wait for CheckBlock, which must come
    // before the instance's next block. Patch checks a few instances later, once the module's
    // stores have reached the cache, rather than stall reading them back at once.
    bool StartBlock(int32_t frames, int32_t offset) {
        const uint32_t end = clock + static_cast<uint32_t>(frames);
        BeginBlock(offset, frames);
        // `pending` is ordered by clock: a change is due when the first one is.
        const bool changes_due = !pending.empty() && pending.front().clock < end;
        if ((asleep || changes_due || !inputs_quiet) && !PrepareBlock(end)) {
            ++blocks_skipped;
            clock = end;
            return false;
        }
        CallProcess(offset, frames, checked);
        last_end = offset + frames;
        outputs_held = false;
        ++blocks_processed;
        clock = end;
        return checked;
    }
    // Asks the memory for what the next block reads first, when the caller has time to spare.
    void FetchAhead() const {
        if (descriptor) {
            __builtin_prefetch(descriptor);
        }
        if (checked) {
            __builtin_prefetch(outputs.data());
        }
    }
    void CheckBlock() {
        CheckOutputs(block_offset, std::max(0, std::min(block_frames, capacity - block_offset)));
    }
    void RunBlock(int32_t frames, int32_t offset) {
        if (StartBlock(frames, offset)) {
            CheckBlock();
        }
    }
    // The uncommon part of a block: the pin lists, sleep and resume, the input changes due
    // before `end`. False when the module sleeps through the block (its outputs held).
    bool PrepareBlock(uint32_t end);
    void ProcessRaw(int32_t offset, int32_t frames);
    void BeginBlock(int32_t offset, int32_t frames) { // the block's clock, offset and length
        block_start = clock;
        block_offset = offset;
        block_frames = frames;
    }
    // The process entry, the outputs filled with the sentinel before when `check_buffers`
    // (the caller checks them after), and the call noted when calls are recorded.
    void CallProcess(int32_t offset, int32_t frames, bool check_buffers) {
        if (check_buffers || call_record) {
            CallProcessWatched(offset, frames, check_buffers);
        } else {
            Process(offset, frames);
        }
    }
    void CallProcessWatched(int32_t offset, int32_t frames, bool check_buffers);
    void Process(int32_t offset, int32_t frames) { // the one place the process entry is called
        CallScope scope(*this, CALL_PROCESS);
        descriptor->process(descriptor, offset, frames);
    }
    // The pins changed (a buffer made, a link made or lost): list them again before the next
    // block, and fill the inputs then.
    void PinsChanged() {
        pins_listed = false;
        inputs_quiet = false;
    }
    void Unlink();

    // What every block reads and writes comes first: the fields up to `checked` fill the
    // object's first cache line (the object is aligned to one), those up to `pins_listed` the
    // next, so that a block touches two lines of host state, which Patch fetches ahead.
    ModuleDescriptor* descriptor = nullptr;
    // By clock; equal clocks in order of arrival; room for options.change_room from construction.
    std::vector<PendingChange> pending;
    uint32_t clock = 0;       // the host's sample clock: next block's start
    uint32_t block_start = 0; // clock of the current block's first sample
    int32_t block_offset = 0; // its element in every buffer
    int32_t block_frames = 0;
    int32_t last_end = 0;        // element after the last sample the last processed block wrote
    int32_t call = CALL_OUTSIDE; // the host's call into the module now under way
    bool asleep = false;
    // Every host-fed input holds a constant already spread, and the pins are listed.
    bool inputs_quiet = false;
    bool outputs_held = false; // a skipped block wrote the held samples; later skips need not
    bool checked = false;      // options.checking is FULL, kept on this line for the block path

    std::vector<OutputBuffer> outputs; // the float outputs with a buffer
    int64_t blocks_processed = 0;
    int64_t blocks_skipped = 0;
    int32_t capacity = 0;
    int32_t buffer_length = 0; // capacity plus guard samples
    int32_t block_size = 0;    // options.block_size, kept on this line for the block path
    bool opened = false;
    bool pins_listed = false; // fed_inputs and outputs are up to date

    InstanceOptions options;
    // The sample rate and block size the module was last told (requests 2 and 3).
    float told_sample_rate = 0.0f;
    int32_t told_block_size = 0;
    std::vector<int32_t> fed_inputs; // float inputs with a buffer the host fills
    std::vector<PinSlot> slots;      // by pin index, PinLimit() of them

    std::string origin; // the plug-in file, or what the caller named a linked module
    ModuleInfo info;
    std::vector<HostRequest> requests;        // the first options.kept_requests of each opcode
    std::array<int64_t, 16> request_counts{}; // by opcode; the last counts every other opcode
    std::vector<BufferFault> faults;
    std::array<int64_t, 2> fault_counts{}; // by BufferFault::Kind
    std::vector<RequestFault> request_faults;
    int64_t request_fault_count = 0;
};

} // namespace qxcore
