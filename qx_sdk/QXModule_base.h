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
struct DelayedCall {
    QXModule_base* object;
    DelayedMethod method;
};
#endif

class QXModule_base {
public:
    explicit QXModule_base(HostCallback hostCallback);
    QXModule_base(const QXModule_base&) = delete;
    QXModule_base& operator=(const QXModule_base&) = delete;

    // Virtual operations, in the order of their slots.
    virtual void OnPinStatusChanged(QXPin* pin);
    virtual ~QXModule_base();
    virtual void ProcessBlock(int32_t bufferOffset, int32_t sampleFrames);
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Open(); // an override calls the frame's Open first
    virtual void Close();
    virtual void ReservedHook(int32_t, int32_t);
    virtual void SetSampleRate(float sampleRate);
    virtual void SetBlockSize(int32_t blockSize);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    virtual void HandleEvent(QxEvent* e);
    virtual bool GetModuleProperties(ModuleProperties* properties);
    virtual bool GetPinProperties(int32_t index, PinProperties* properties);
    virtual bool HandleRequest5(void* ptr);
    virtual bool HandleRequest4(void* ptr);
    virtual void Resume();
    virtual void OnEventData(uint32_t time_stamp, int32_t int1, int16_t value);

    // The descriptor's two entries.
    static int32_t QX_CALL DispatcherEntry(ModuleDescriptor* descriptor, int32_t opcode,
                                           int32_t index, int32_t value, void* ptr, float opt);
    static void QX_CALL ProcessEntry(ModuleDescriptor* descriptor, int32_t bufferOffset,
                                     int32_t sampleFrames);

    // Sends a request to the host; answers 0 without calling anything when there is no host.
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    ModuleDescriptor* Descriptor() { return &m_descriptor; }

    uint32_t SampleClock() const { return m_sample_clock; }
    void SetSampleClock(uint32_t clock) { m_sample_clock = clock; }

    // Selects the loop ProcessBlock runs from the next stretch on: a member function of the
    // module class (virtual or not) taking (bufferOffset, sampleFrames).
    template <class Module>
    void SetProcessFunction(void (Module::*function)(int32_t, int32_t)) {
        static_assert(std::is_base_of<QXModule_base, Module>::value, "a member of the module");
        m_process_function = static_cast<ProcessFunction>(function);
    }

    // Queues a copy of the event in time order (ties first in, first out). An event stamped
    // before the clock is queued at the clock. Dropped when no memory is left for the copy.
    void AddEvent(const QxEvent* p_event);

#if QX_INTERFACE_REVISION == 2
    // Queues a call of `method` on this module at `time_stamp`, ordered like AddEvent.
    template <class Module>
    void AddDelayedCall(uint32_t time_stamp, void (Module::*method)()) {
        static_assert(std::is_base_of<QXModule_base, Module>::value, "a member of the module");
        QueueDelayedCall(time_stamp, static_cast<DelayedMethod>(method));
    }
#endif

    // The pin with this index, or null when the table has no such pin (or no table is built).
    QXPin* GetPin(int32_t index);
    int32_t PinCount() const {
        return m_pin_count;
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
    void ReleaseEvent(QxEvent* node);
    void BuildPinTable();
    bool AllocatePinTable(int32_t count);
#if QX_INTERFACE_REVISION == 2
    void QueueDelayedCall(uint32_t time_stamp, DelayedMethod method);
#endif

    QxEvent* m_events_tail; // last node of m_events: in-order events are appended in O(1)
    int32_t m_pin_count;    // number of pins in m_pins
};
