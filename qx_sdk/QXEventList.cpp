// The sample clock, the time-ordered event list and the splitting of blocks at events.
#include "QXModule_base.h"

#include <new>

void QXModule_base::ProcessBlock(int32_t bufferOffset, int32_t sampleFrames) {
    if (sampleFrames <= 0) {
        return; // nothing to process; the clock stays where it is
    }
    uint32_t current_sample_clock = SampleClock();
    const uint32_t end = current_sample_clock + static_cast<uint32_t>(sampleFrames);
    int32_t remaining = sampleFrames;

    while (m_events) {
        const uint32_t time_stamp = m_events->time_stamp;
        // An event stamped at or before the clock (Open may have moved the clock past it) is
        // due now; one at or after the block's end waits for a later block.
        int32_t count = remaining;
        if (time_stamp <= current_sample_clock) {
            count = 0;
        } else if (time_stamp < end) {
            count = static_cast<int32_t>(time_stamp - current_sample_clock);
        }
        if (count != 0) {
            (this->*m_process_function)(bufferOffset, count);
            current_sample_clock += static_cast<uint32_t>(count);
            SetSampleClock(current_sample_clock);
            remaining -= count;
            if (remaining == 0) {
                return;
            }
            bufferOffset += count;
        }
        // The process function may have queued events, so the head is read again.
        QxEvent* next_event = UnlinkFirstEvent();
        if (next_event->time_stamp < current_sample_clock) {
            next_event->time_stamp = current_sample_clock;
        }
        HandleEvent(next_event);
        ReleaseEvent(next_event);
    }
    (this->*m_process_function)(bufferOffset, remaining);
    SetSampleClock(end);
}

void QXModule_base::AddEvent(const QxEvent* p_event) {
    void* ptr = p_event->ptr;
#if QX_INTERFACE_REVISION == 2
    if (p_event->event_type == EVENT_DELAYED_CALL && ptr) {
        // A record the module allocated itself. Every record in the list is a pool slot, freed
        // by giving it back, so the call moves into one and the module's record is freed here.
        DelayedCall* own = static_cast<DelayedCall*>(ptr);
        void* slot = m_event_pool.Take();
        ptr = slot ? new (slot) DelayedCall(*own) : nullptr;
        delete own;
        if (!ptr) {
            return;
        }
    }
#endif
    void* slot = m_event_pool.Take();
    if (!slot) {
        // Dropped; a delayed-call record passed to the frame with its event and goes with it.
        if (p_event->event_type == EVENT_DELAYED_CALL) {
            ReleaseDelayedCall(static_cast<DelayedCall*>(ptr));
        }
        return;
    }
    InsertEvent(new (slot) QxEvent{p_event->time_stamp, p_event->event_type, p_event->int1,
                                   p_event->int2, ptr, nullptr});
}

#if QX_INTERFACE_REVISION == 2
void QXModule_base::QueueDelayedCall(uint32_t time_stamp, DelayedMethod method) {
    void* record = m_event_pool.Take();
    if (!record) {
        return;
    }
    void* slot = m_event_pool.Take();
    if (!slot) {
        m_event_pool.Give(record);
        return;
    }
    DelayedCall* call = new (record) DelayedCall{this, method};
    InsertEvent(new (slot) QxEvent{time_stamp, EVENT_DELAYED_CALL, 0, 0, call, nullptr});
}
#endif

void QXModule_base::InsertEvent(QxEvent* node) {
    if (node->time_stamp < m_sample_clock) {
        node->time_stamp = m_sample_clock;
    }
    if (!m_events) {
        m_events = m_events_tail = node;
        return;
    }
    // After every event with the same or an earlier time stamp: ties are first in, first out.
    if (m_events_tail->time_stamp <= node->time_stamp) {
        m_events_tail->next = node;
        m_events_tail = node;
        return;
    }
    QxEvent** link = &m_events;
    while ((*link)->time_stamp <= node->time_stamp) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

QxEvent* QXModule_base::UnlinkFirstEvent() {
    QxEvent* first = m_events;
    m_events = first->next;
    if (!m_events) {
        m_events_tail = nullptr;
    }
    first->next = nullptr;
    return first;
}

void QXModule_base::ReleaseEvent(QxEvent* node) {
    if (node->event_type == EVENT_DELAYED_CALL) {
        ReleaseDelayedCall(static_cast<DelayedCall*>(node->ptr));
    }
    m_event_pool.Give(node);
}

// Revision 1's records are the module's heap blocks (it allocates them, the frame frees them);
// revision 2's are pool slots.
void QXModule_base::ReleaseDelayedCall(DelayedCall* call) {
#if QX_INTERFACE_REVISION == 1
    delete call;
#else
    if (call) {
        m_event_pool.Give(call);
    }
#endif
}

void QXModule_base::HandleEvent(QxEvent* e) {
    switch (e->event_type) {
    case EVENT_PIN_STATUS:
        if (QXPin* pin = GetPin(static_cast<int32_t>(reinterpret_cast<intptr_t>(e->ptr)))) {
            pin->ReceiveStatus(e->int1, e->int2);
        }
        break;
    case EVENT_DATA:
        OnEventData(e->time_stamp, e->int1, static_cast<int16_t>(e->int2));
        break;
    case EVENT_DELAYED_CALL: {
        DelayedCall* call = static_cast<DelayedCall*>(e->ptr);
#if QX_INTERFACE_REVISION == 1
        if (call && call->callback) {
            call->callback(call->user_data);
        }
#else
        if (call && call->object && call->method) {
            (call->object->*call->method)();
        }
#endif
        ReleaseDelayedCall(call);
        e->ptr = nullptr;
        break;
    }
    default:
        break; // unknown types are consumed without effect
    }
}

void QXModule_base::Resume() {
    SetSampleClock(static_cast<uint32_t>(CallHost(HOST_SAMPLE_CLOCK)));
    // Events queued while the module slept fall at the clock where processing picks up; the
    // raised ones all become equal to the clock, so the list stays in order.
    for (QxEvent* e = m_events; e; e = e->next) {
        if (e->time_stamp < m_sample_clock) {
            e->time_stamp = m_sample_clock;
        }
    }
}
