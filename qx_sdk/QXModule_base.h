// The module frame: the base class every plug-in module derives from.
//
// QXModule_base speaks the host's binary interface (QXInterface.h) so that a module class only
// describes itself and its pins and writes its process loop. The host reaches a module through
// three functions: `main` (QXModuleEntry.h), DispatcherEntry for requests and ProcessEntry for
// blocks. The frame keeps the sample clock and a time-ordered event list, and cuts every block
// at the events' time stamps so that each event takes effect exactly at its own sample.
//
// Build with QX_INTERFACE_REVISION set to 1 or 2; the two revisions differ in the descriptor's
// magic, request 11, the form of delayed calls and how the pin table is built.
#pragma once

#include "QXEventPool.h"
#include "QXInterface.h"
#include "QXPin.h"

#include <type_traits>

#if QX_INTERFACE_REVISION != 1 && QX_INTERFACE_REVISION != 2
#error "QX_INTERFACE_REVISION must be 1 or 2"
#endif

class QXModule_base;

// A process loop: called on the module for the samples bufferOffset .. bufferOffset +
// sampleFrames - 1 of every pin buffer, with SampleClock() at the first of them.
typedef void (QXModule_base::*ProcessFunction)(int32_t bufferOffset, int32_t sampleFrames);

#if QX_INTERFACE_REVISION == 1
// A call the module schedules for itself: queued through AddEvent as an EVENT_DELAYED_CALL whose
// ptr is a heap record (new DelayedCall); the frame calls callback(user_data), then deletes it.
struct DelayedCall {
    int32_t user_data;
    void(QX_CALL* callback)(int32_t user_data);
};
#else
typedef void (QXModule_base::*DelayedMethod)();
// A call the module schedules for itself through AddDelayedCall: method is called on object.
// The record lives in a slot of the module's event pool, like the event that carries it.
struct DelayedCall {
    QXModule_base* object;
    DelayedMethod method;
};
static_assert(sizeof(DelayedCall) <= sizeof(QxEvent) && alignof(DelayedCall) <= alignof(QxEvent),
              "a delayed-call record fits an event slot");
#endif

// The order of life of one instance:
//
//  1. Created: `main` constructs the module class (QX_MODULE_ENTRY). The sample rate is 44100,
//     the block size 1024, the clock 0; there are no pins and no events yet. The constructor
//     calls nothing in the host.
//  2. Described and set up: at any time from here on the host may ask for the module's and the
//     pins' properties (requests 9 and 6) and set the sample rate and block size (2 and 3), and
//     queue events (7), which keep their stamps: the host's clock is not known yet.
//  3. Opened (request 0): the frame reads the host's clock, measures the queued events against
//     it, and reads the pin count and builds the pin table from the pin descriptions; the
//     module's Open, after the frame's, prepares its state and selects its process function.
//     GetPin answers from here on.
//  4. Running: the host queues events (request 7) and calls ProcessEntry once per block.
//     ProcessBlock runs the process function over the stretches between events and handles each
//     event at its own sample; a pin status event reaches OnPinStatusChanged, where the module
//     announces its outputs' status.
//  5. Asleep: a module with nothing left to do sends HOST_REQUEST_SLEEP from its process
//     function; the host stops calling ProcessEntry and wakes it with request 8 (Resume).
//  6. Closed (request 1): Close runs, then DispatcherEntry deletes the object, its descriptor
//     and its pin table. The host must not use the descriptor afterwards.
//
// The host calls one instance one call at a time: no request overlaps a block. Records the host
// hands in by pointer stay the host's; the module fills them in place and keeps no pointer to
// them. The module owns its pin variables, the frame the pin table and the event nodes, the host
// every sample buffer. Texts the module hands out must stay valid while the library is loaded.
//
// Tags on the operations below: when the frame or the host calls them ([any time] means from
// construction until Close; [audio path] means inside ProcessBlock, where nothing may allocate,
// lock, wait or do I/O) and who owns what they are handed.
class QXModule_base {
public:
    explicit QXModule_base(HostCallback hostCallback);
    QXModule_base(const QXModule_base&) = delete;
    QXModule_base& operator=(const QXModule_base&) = delete;

    // Virtual operations, in the order of their slots (the host's binary interface fixes it).

    // [audio path, after Open] A pin status event has set `pin`'s status and written its value
    // into the module's variable; `SampleClock()` is the event's sample. The pin is the frame's.
    virtual void OnPinStatusChanged(QXPin* pin);
    // [request 1, after Close] Called by DispatcherEntry; frees the pin table and queued events.
    virtual ~QXModule_base();
    // [audio path, after Open] ProcessEntry, once per host block: runs the process function over
    // the stretches between events. Buffers are the host's.
    virtual void ProcessBlock(int32_t bufferOffset, int32_t sampleFrames);
    // [any time] DispatcherEntry, for every request (QXInterface.h, DispatchOpcode):
    //   0 Open           once, before the first block
    //   1 Close          last; DispatcherEntry deletes the object after it
    //   2, 3             sample rate, block size: any time, stored only
    //   4, 5             declined by the frame; ptr is the host's
    //   6, 9             pin / module properties: any time; the record is the host's, filled in
    //                    place (GetPinProperties, GetModuleProperties)
    //   7 add event      any time; the frame queues its own copy, the record stays the host's
    //   8 Resume         after a sleep request, before the next block
    //   10, 11           event list empty, interface version: any time, no side effect
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // [request 0, once, before the first block] Reads the host's clock, measures the events
    // queued before it against that clock (those behind it are raised to it, as Resume does)
    // and builds the pin table. An override calls the frame's Open first.
    virtual void Open();
    // [request 1, last] The object is deleted when it returns; the frame's does nothing.
    virtual void Close();
    // [never called] Kept for its slot.
    virtual void ReservedHook(int32_t, int32_t);
    // [requests 2 and 3, any time] Store the value only; nothing is recomputed.
    virtual void SetSampleRate(float sampleRate);
    virtual void SetBlockSize(int32_t blockSize);
    // [any time] What the host set last, or 44100 and 1024.
    virtual float SampleRate();
    virtual int32_t BlockSize();
    // [audio path] One event, at its own sample; the node is the frame's and freed afterwards.
    virtual void HandleEvent(QxEvent* e);
    // [request 9, any time] Fill the host's record in place with texts of the library; false
    // (the frame's answer) writes nothing.
    virtual bool GetModuleProperties(ModuleProperties* properties);
    // [request 6 any time, and inside Open] Describe pin `index` in the caller's record
    // (DescribePin) and answer true; for any other index, -1 included, write nothing and answer
    // false. Give the same description every time.
    virtual bool GetPinProperties(int32_t index, PinProperties* properties);
    // [requests 5 and 4, any time] Declined by the frame; ptr is the host's.
    virtual bool HandleRequest5(void* ptr);
    virtual bool HandleRequest4(void* ptr);
    // [request 8, after a sleep request] Re-reads the host's clock and moves the events behind it
    // to it, at the front of the list.
    virtual void Resume();
    // [audio path] An EVENT_DATA event at its sample.
    virtual void OnEventData(uint32_t time_stamp, int32_t int1, int16_t value);

    // The descriptor's two entries, called by the host only.
    static int32_t QX_CALL DispatcherEntry(ModuleDescriptor* descriptor, int32_t opcode,
                                           int32_t index, int32_t value, void* ptr, float opt);
    static void QX_CALL ProcessEntry(ModuleDescriptor* descriptor, int32_t bufferOffset,
                                     int32_t sampleFrames);

    // Describes one pin in one line, for GetPinProperties:
    //
    //     case PIN_GAIN: return DescribePin(properties, &m_gain, DIR_IN, DT_FLOAT, "Gain", "10");
    //
    // Writes the variable's address, the direction, the datatype and the name, then
    // default_text, list_or_range and flags only when they are given (not null, not 0): every
    // field a pin does not describe stays as the caller left it, which the revision 1 frame and
    // the host rely on. Returns true, the answer for a pin that exists.
    static bool DescribePin(PinProperties* properties, void* variable, PinDirection direction,
                            PinDatatype datatype, const char* name,
                            const char* default_text = nullptr, const char* list_or_range = nullptr,
                            int32_t flags = 0);

    // [any time] Sends a request to the host; answers 0 without calling anything when there is
    // no host.
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    // [any time] The record `main` returns; it lives inside the object.
    ModuleDescriptor* Descriptor() { return &m_descriptor; }

    // [any time] The clock of the sample being worked on: inside ProcessBlock the first sample
    // of the current stretch, or the sample of the event being handled.
    uint32_t SampleClock() const { return m_sample_clock; }
    void SetSampleClock(uint32_t clock) { m_sample_clock = clock; }

    // [any time] Selects the loop ProcessBlock runs from the next stretch on: a member function
    // of the module class (virtual or not) taking (bufferOffset, sampleFrames).
    template <class Module>
    void SetProcessFunction(void (Module::*function)(int32_t, int32_t)) {
        static_assert(std::is_base_of<QXModule_base, Module>::value, "a member of the module");
        m_process_function = static_cast<ProcessFunction>(function);
    }

    // [any time] Queues a copy of the event in time order (ties first in, first out); the
    // caller keeps its record. Stamps and clock compare by their distance on the wrapping 32-bit
    // clock: up to 2^31 - 1 samples ahead is the future; an event behind the clock is queued at
    // the clock. Before Open (or a block or Resume) the clock is not known and nothing lies
    // behind it: the event keeps its stamp until Open measures it against the host's clock.
    // An event the process function queues for a sample its stretch has passed is handled at
    // the stretch's end: at the next cut in the block, or first in the next block.
    // Dropped when no memory is left for the copy. The copy comes from the module's event pool,
    // so queueing calls the heap only when the pool has run dry.
    void AddEvent(const QxEvent* p_event);

#if QX_INTERFACE_REVISION == 2
    // [any time] Queues a call of `method` on this module at `time_stamp`, ordered like
    // AddEvent.
    template <class Module>
    void AddDelayedCall(uint32_t time_stamp, void (Module::*method)()) {
        static_assert(std::is_base_of<QXModule_base, Module>::value, "a member of the module");
        QueueDelayedCall(time_stamp, static_cast<DelayedMethod>(method));
    }
#endif

    // [after Open] The pin with this index, or null when the table has no such pin (or no
    // table is built). The pin is the frame's.
    QXPin* GetPin(int32_t index);
    int32_t PinCount() const {
        return m_pin_count;
    }

    // [any time] Slots of the event pool (an event takes one, a revision-2 delayed call two),
    // and how often it has run dry and grown since construction.
    int32_t EventPoolCapacity() const {
        return m_event_pool.Capacity();
    }
    int32_t EventPoolGrowths() const {
        return m_event_pool.Growths();
    }

protected:
    HostCallback m_host_callback;
    ModuleDescriptor m_descriptor;
    float m_sample_rate;
    int32_t m_block_size;
    QXPin* m_pins;
    uint32_t m_sample_clock;
    ProcessFunction m_process_function;
    QxEvent* m_events; // time-ordered list of pending events; null when none is queued

private:
    void ProcessNothing(int32_t bufferOffset, int32_t sampleFrames);
    void InsertEvent(QxEvent* node);
    QxEvent* UnlinkFirstEvent();
    void StartClockAt(uint32_t clock);
    void MoveToTheFront(QxEvent* last);
    void RaiseEventsLeftBehind();
    void ReleaseEvent(QxEvent* node);
    void ReleaseDelayedCall(DelayedCall* call);
    void BuildPinTable();
    bool AllocatePinTable(int32_t count);
#if QX_INTERFACE_REVISION == 2
    void QueueDelayedCall(uint32_t time_stamp, DelayedMethod method);
#endif

    QxEvent* m_events_tail;   // last node of m_events: in-order events are appended in O(1)
    bool m_clock_set = false; // by Open, Resume or a block: until then no event lies behind it
    int32_t m_pin_count;      // number of pins in m_pins
    QXEventPool m_event_pool; // every node in m_events, and revision 2's delayed-call records
};
