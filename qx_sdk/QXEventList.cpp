// The sample clock, the time-ordered event list and the splitting of blocks at events.
#include "QXModule_base.h"

#include <new>

namespace {

// How many samples `time_stamp` lies ahead of `clock`, in serial-number arithmetic on the 32-bit
// sample clock: up to 2^31 - 1 ahead is the future, up to 2^31 behind is the past. A block that
// crosses the wrap is cut at its events like any other, and an event stamped just after the wrap
// is not mistaken for one 2^32 samples away. Within 2^31 samples of the clock and without the wrap
// between them, the answer orders stamps as the plain unsigned comparison does.
int32_t SamplesAhead(uint32_t time_stamp, uint32_t clock) {
    return static_cast<int32_t>(time_stamp - clock);
}

} // namespace

void QXModule_base::ProcessBlock(int32_t bufferOffset, int32_t sampleFrames) {
    if (sampleFrames <= 0) {
        return; // nothing to process; the clock stays where it is
    }
    if (!m_clock_set) {
        StartClockAt(SampleClock()); // a block before Open: the clock runs from where it stands
    }
    uint32_t current_sample_clock = SampleClock();
    const uint32_t end = current_sample_clock + static_cast<uint32_t>(sampleFrames);
    int32_t remaining = sampleFrames;

    while (m_events) {
        // An event at or behind the clock is due now; one at or after the block's end waits for
        // a later block.
        const int32_t ahead = SamplesAhead(m_events->time_stamp, current_sample_clock);
        int32_t count = remaining;
        if (ahead <= 0) {
            count = 0;
        } else if (ahead < remaining) {
            count = ahead;
        }
        if (count != 0) {
            (this->*m_process_function)(bufferOffset, count);
            current_sample_clock += static_cast<uint32_t>(count);
            SetSampleClock(current_sample_clock);
            remaining -= count;
            if (remaining == 0) {
                RaiseEventsLeftBehind();
                return;
            }
            bufferOffset += count;
        }
        // The process function may have queued events, so the head is read again.
        QxEvent* next_event = UnlinkFirstEvent();
        if (SamplesAhead(next_event->time_stamp, current_sample_clock) < 0) {
            next_event->time_stamp = current_sample_clock;
        }
        HandleEvent(next_event);
        ReleaseEvent(next_event);
    }
    (this->*m_process_function)(bufferOffset, remaining);
    SetSampleClock(end);
    RaiseEventsLeftBehind();
}

// Events the process function queued in the block's last stretch for samples it had already
// passed lie behind the clock now, at the front of the list (they were queued ahead of the
// stretch's end, every other event at or after it). Raised to the clock, they are handled first
// in the next block, in their order, before any event queued later.
void QXModule_base::RaiseEventsLeftBehind() {
    for (QxEvent* e = m_events; e && SamplesAhead(e->time_stamp, m_sample_clock) < 0; e = e->next) {
        e->time_stamp = m_sample_clock;
    }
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
    // Before the clock is set nothing lies behind it: Open measures the stamps against the
    // host's clock.
    if (m_clock_set && SamplesAhead(node->time_stamp, m_sample_clock) < 0) {
        node->time_stamp = m_sample_clock;
    }
    if (!m_events) {
        m_events = m_events_tail = node;
        return;
    }
    // Events are ordered by their distance ahead of the clock, modulo 2^32, which orders them
    // even when the wrap lies between (once the clock is set, every queued event lies 0 to
    // 2^31 - 1 samples ahead). The new node goes after every event with the same or an earlier
    // time stamp: ties are first in, first out.
    const uint32_t ahead = node->time_stamp - m_sample_clock;
    if (m_events_tail->time_stamp - m_sample_clock <= ahead) {
        m_events_tail->next = node;
        m_events_tail = node;
        return;
    }
    QxEvent** link = &m_events;
    while ((*link)->time_stamp - m_sample_clock <= ahead) {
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
    StartClockAt(static_cast<uint32_t>(CallHost(HOST_SAMPLE_CLOCK)));
}

// Sets the clock: Open and Resume from the host's, a block before either from where it stands.
// The queued events are in time order around the 32-bit circle, counted from the clock before
// (from 0 until the clock is set). Counted from this one, the list begins where the distance
// from the clock falls and ends with the events 2^31 or more ahead, which lie behind it: those
// are raised to the clock and go first, in their order. So events queued while the module
// slept, or before Open, fall at the clock where processing picks up.
void QXModule_base::StartClockAt(uint32_t clock) {
    SetSampleClock(clock);
    m_clock_set = true;
    if (!m_events) {
        return;
    }
    // The list begins at the event nearest ahead of the clock.
    for (QxEvent* e = m_events; e->next; e = e->next) {
        if (e->next->time_stamp - clock < e->time_stamp - clock) {
            MoveToTheFront(e);
            break;
        }
    }
    // It ends with those behind the clock: raised to it, they go to the front.
    QxEvent* last_ahead = nullptr;
    for (QxEvent* e = m_events; e && SamplesAhead(e->time_stamp, clock) >= 0; e = e->next) {
        last_ahead = e;
    }
    QxEvent* first_behind = last_ahead ? last_ahead->next : m_events;
    for (QxEvent* e = first_behind; e; e = e->next) {
        e->time_stamp = clock;
    }
    if (last_ahead && first_behind) {
        MoveToTheFront(last_ahead);
    }
}

// The events after `last`, which is not the tail, go in front of the others; both parts keep
// their order.
void QXModule_base::MoveToTheFront(QxEvent* last) {
    m_events_tail->next = m_events;
    m_events = last->next;
    last->next = nullptr;
    m_events_tail = last;
}
