// Pins: status events into module variables, status and values to and from the host.
#include "QXPin.h"

#include "QXModule_base.h"

#include <cstring>

// A second Init rebinds the pin completely and sets its status back to PIN_STATIC.
void QXPin::Init(QXModule_base* module, int32_t index, PinDatatype datatype, void* variable) {
    m_module = module;
    m_pin_index = index;
    m_datatype = datatype;
    m_variable = variable;
    m_status = PIN_STATIC;
#if QX_INTERFACE_REVISION >= 2
    // Zeroed storage makes an own-storage pin read 0, false or a null buffer until the host writes
    // to it.
    std::memset(&m_storage, 0, sizeof m_storage);
    // A variable supplied by the module always wins, and the storage then stays unused.
    if (variable) {
        return;
    }
    switch (datatype) {
    case DT_ENUM:
        m_variable = &m_storage.as_enum;
        break;
    case DT_BOOL:
        m_variable = &m_storage.as_bool;
        break;
    case DT_INT:
        m_variable = &m_storage.as_int;
        break;
    case DT_FLOAT:
        // The host's buffer pointer is kept in the storage, and the variable points at that
        // pointer. GetValue therefore reads through two levels, and a null answer from the host
        // makes it return 0.
        m_storage.as_buffer =
            reinterpret_cast<float*>(module->CallHost(HOST_PIN_BUFFER, m_pin_index));
        m_variable = &m_storage.as_buffer;
        break;
    default:
        break; // DT_HOST_VALUE and unknown datatypes have nothing to store
    }
#endif
}

void QXPin::ReceiveStatus(int32_t status, int32_t value) {
    if (!m_module) {
        return; // a pin without a description takes no events
    }
    // The status is stored before the variable is written and the module is told, so
    // OnPinStatusChanged sees the new status.
    m_status = static_cast<PinStatus>(status);
    switch (m_datatype) {
    case DT_ENUM:
        if (m_variable) {
            *static_cast<int16_t*>(m_variable) = static_cast<int16_t>(value);
        }
        break;
    case DT_BOOL:
        if (m_variable) {
            *static_cast<bool*>(m_variable) = value != 0;
        }
        break;
    case DT_INT:
        if (m_variable) {
            *static_cast<int32_t*>(m_variable) = value;
        }
        break;
    case DT_HOST_VALUE:
        // A host-value pin keeps nothing itself; the value goes straight back to the host under
        // the pin's index.
        m_module->CallHost(HOST_PIN_VALUE, m_pin_index, value);
        break;
    default:
        break; // DT_FLOAT: the samples are in the host's buffer
    }
    // The module is told for every datatype, DT_FLOAT included, where nothing was written.
    m_module->OnPinStatusChanged(this);
    // The reset happens after the callback, so the module sees PIN_ONE_SHOT for exactly that one
    // call.
    if (status == PIN_ONE_SHOT) {
        m_status = PIN_STATIC;
    }
}

intptr_t QXPin::TransmitStatus(uint32_t clock, PinStatus status) {
    if (!m_module) {
        return 0;
    }
    return m_module->CallHost(HOST_PIN_STATUS, m_pin_index, status,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(clock)));
}

float QXPin::GetValue() {
    if (!m_module || m_datatype != DT_FLOAT || !m_variable) {
        return 0.0f;
    }
    // For a DT_FLOAT pin the variable holds the address of the buffer pointer, not the samples
    // themselves.
    const float* buffer = *static_cast<float* const*>(m_variable);
    if (!buffer) {
        return 0.0f;
    }
    const uint32_t buffer_clock =
        static_cast<uint32_t>(m_module->CallHost(HOST_BUFFER_CLOCK, m_pin_index));
    // The index is the wrapping distance from the buffer's clock to the module's clock. For
    // example, clock 1010 with buffer clock 1000 gives 10, and clock 5 with buffer clock
    // 0xFFFFFFFB also gives 10.
    return buffer[static_cast<int32_t>(m_module->SampleClock() - buffer_clock)];
}

#if QX_INTERFACE_REVISION >= 2
bool QXPin::Query() {
    // A pin without a module answers false without asking the host.
    return m_module && m_module->CallHost(HOST_PIN_QUERY, m_pin_index) != 0;
}

intptr_t QXPin::TransmitOutput(int32_t a, int32_t b) {
    if (!m_module) {
        return 0;
    }
    return m_module->CallHost(HOST_PIN_OUTPUT, m_pin_index, b,
                              reinterpret_cast<void*>(static_cast<intptr_t>(a)));
}
#endif
