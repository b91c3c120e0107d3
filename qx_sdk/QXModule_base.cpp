// Construction, the host-facing entries, the request table and the frame's default operations.
#include "QXModule_base.h"

#include <cstring>

// Every field starts at a default: the process function is ProcessNothing, so blocks before the
// module selects a loop do nothing, and there are no pins and no events until Open or AddEvent.
QXModule_base::QXModule_base(HostCallback hostCallback)
    : m_host_callback(hostCallback), m_sample_rate(44100.0f), m_block_size(1024), m_pins(nullptr),
      m_sample_clock(0), m_process_function(&QXModule_base::ProcessNothing), m_events(nullptr),
      m_events_tail(nullptr), m_pin_count(0) {
    // Zeroing the whole descriptor leaves each field not assigned below at zero.
    std::memset(&m_descriptor, 0, sizeof m_descriptor);
    // The revision is fixed at compile time, so the magic is chosen here rather than at run time.
    m_descriptor.magic = QX_INTERFACE_REVISION == 1 ? MAGIC_REVISION_1 : MAGIC_REVISION_2;
    m_descriptor.dispatcher = &QXModule_base::DispatcherEntry;
    // The static entries find the instance through this field, because the host hands back only
    // the descriptor.
    m_descriptor.object = this;
    m_descriptor.fixed_one = 1;
    m_descriptor.process = &QXModule_base::ProcessEntry;
}

QXModule_base::~QXModule_base() {
    // Events still queued own their nodes and delayed-call records; nobody else will free them.
    while (m_events) {
        // The node is unlinked before it is released, so m_events always points at a live node
        // when the loop tests it again.
        ReleaseEvent(UnlinkFirstEvent());
    }
    delete[] m_pins;
}

int32_t QX_CALL QXModule_base::DispatcherEntry(ModuleDescriptor* descriptor, int32_t opcode,
                                               int32_t index, int32_t value, void* ptr, float opt) {
    // A null descriptor, or one whose object field is null, is answered with 0 and touches
    // nothing.
    QXModule_base* module = descriptor ? static_cast<QXModule_base*>(descriptor->object) : nullptr;
    if (!module) {
        return 0;
    }
    // Close is dispatched while the object is still whole, so an overriding Dispatch or Close can
    // still use its members. The object is deleted only after that, and the entry answers 1
    // although Dispatch itself answers 0.
    if (opcode == DISPATCH_CLOSE) {
        module->Dispatch(opcode, index, value, ptr, opt);
        delete module;
        return 1;
    }
    // Every other request goes through the virtual Dispatch, so a module class can answer extra
    // opcodes and hand the rest to the frame's.
    return module->Dispatch(opcode, index, value, ptr, opt);
}

void QX_CALL QXModule_base::ProcessEntry(ModuleDescriptor* descriptor, int32_t bufferOffset,
                                         int32_t sampleFrames) {
    QXModule_base* module = descriptor ? static_cast<QXModule_base*>(descriptor->object) : nullptr;
    if (module) {
        module->ProcessBlock(bufferOffset, sampleFrames);
    }
}

int32_t QXModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    switch (opcode) {
    case DISPATCH_OPEN:
        Open();
        return 0;
    case DISPATCH_CLOSE:
        Close();
        return 0;
    case DISPATCH_SAMPLE_RATE:
        SetSampleRate(opt);
        return 0;
    case DISPATCH_BLOCK_SIZE:
        SetBlockSize(value);
        return 0;
    case DISPATCH_REQUEST_4:
        // The bool answers of the request handlers reach the host as 1 or 0.
        return HandleRequest4(ptr) ? 1 : 0;
    case DISPATCH_REQUEST_5:
        return HandleRequest5(ptr) ? 1 : 0;
    case DISPATCH_GET_PIN_PROPERTIES:
        // A null record cannot be filled: declined rather than handed on.
        return ptr && GetPinProperties(index, static_cast<PinProperties*>(ptr)) ? 1 : 0;
    case DISPATCH_ADD_EVENT: {
        // A delayed call names a record on the module's heap that the frame calls through and
        // frees, so only the module may queue one; the host's are dropped.
        const QxEvent* event = static_cast<const QxEvent*>(ptr);
        if (event && event->event_type != EVENT_DELAYED_CALL) {
            AddEvent(event);
        }
        return 0;
    }
    case DISPATCH_RESUME:
        Resume();
        return 0;
    case DISPATCH_GET_MODULE_PROPERTIES:
        return ptr && GetModuleProperties(static_cast<ModuleProperties*>(ptr)) ? 1 : 0;
    case DISPATCH_EVENT_LIST_EMPTY:
        // An empty list answers 1 and a non-empty one 0, so the answer reads as "is empty".
        return m_events ? 0 : 1;
#if QX_INTERFACE_REVISION == 2
    // This case exists only in a revision 2 build; in revision 1 the opcode falls to the default
    // and answers 0.
    case DISPATCH_GET_INTERFACE_VERSION:
        return INTERFACE_VERSION_REVISION_2;
#endif
    default:
        return 0; // unknown and negative codes
    }
}

bool QXModule_base::DescribePin(PinProperties* properties, void* variable, PinDirection direction,
                                PinDatatype datatype, const char* name, const char* default_text,
                                const char* list_or_range, int32_t flags) {
    properties->variable_address = variable;
    properties->direction = direction;
    properties->datatype = datatype;
    properties->name = name;
    if (default_text) {
        properties->default_text = default_text;
    }
    if (list_or_range) {
        properties->list_or_range = list_or_range;
    }
    if (flags != 0) {
        properties->flags = flags;
    }
    return true;
}

intptr_t QXModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    if (!m_host_callback) {
        return 0;
    }
    // The frame passes its own descriptor so the host can tell which instance is calling.
    return m_host_callback(&m_descriptor, opcode, index, value, ptr, opt);
}

void QXModule_base::OnPinStatusChanged(QXPin*) {}
void QXModule_base::Close() {}
void QXModule_base::ReservedHook(int32_t, int32_t) {}
// Only the field changes; a module that sized buffers from the old rate or block size must
// override this to redo that work.
void QXModule_base::SetSampleRate(float sampleRate) {
    m_sample_rate = sampleRate;
}
void QXModule_base::SetBlockSize(int32_t blockSize) {
    m_block_size = blockSize;
}
float QXModule_base::SampleRate() {
    return m_sample_rate;
}
int32_t QXModule_base::BlockSize() {
    return m_block_size;
}
bool QXModule_base::GetModuleProperties(ModuleProperties*) {
    return false;
}
bool QXModule_base::GetPinProperties(int32_t, PinProperties*) {
    return false;
}
bool QXModule_base::HandleRequest5(void*) {
    return false;
}
bool QXModule_base::HandleRequest4(void*) {
    return false;
}
void QXModule_base::OnEventData(uint32_t, int32_t, int16_t) {}
// This is the process function until the module calls SetProcessFunction, so the frame never runs
// through a null member pointer.
void QXModule_base::ProcessNothing(int32_t, int32_t) {}
