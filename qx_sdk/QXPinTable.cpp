// Open: reads the host's clock and builds the pin table from the module's pin descriptions.
#include "QXModule_base.h"

#include <algorithm>
#include <cstdint>
#include <new>

void QXModule_base::Open() {
    StartClockAt(static_cast<uint32_t>(CallHost(HOST_SAMPLE_CLOCK)));
    BuildPinTable();
}

QXPin* QXModule_base::GetPin(int32_t index) {
    if (!m_pins || index < 0 || index >= m_pin_count) {
        return nullptr;
    }
    return &m_pins[index];
}

bool QXModule_base::AllocatePinTable(int32_t count) {
    // A second Open builds a fresh table instead of leaking the first.
    delete[] m_pins;
    m_pins = nullptr;
    m_pin_count = 0;
    if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(QXPin)) {
        return false;
    }
    m_pins = new (std::nothrow) QXPin[static_cast<size_t>(count)];
    if (!m_pins) {
        return false; // the module goes on without pins; events on them are dropped
    }
    m_pin_count = count;
    return true;
}

#if QX_INTERFACE_REVISION == 1

// The table holds at least every described pin; pins the host has beyond those are aliases of
// the last described pin (its index, datatype and variable).
void QXModule_base::BuildPinTable() {
    PinProperties properties = {}; // one record for all queries, not cleared between them
    int32_t described = 0;
    while (GetPinProperties(described, &properties)) {
        ++described;
    }
    const int32_t host_count = static_cast<int32_t>(CallHost(HOST_PIN_COUNT));
    if (!AllocatePinTable(std::max(host_count, described))) {
        return;
    }
    for (int32_t i = 0; i < described; ++i) {
        if (GetPinProperties(i, &properties)) {
            m_pins[i].Init(this, i, properties.datatype, properties.variable_address);
        }
    }
    if (described == 0) {
        return; // nothing to alias: extra pins stay without description
    }
    const int32_t last = described - 1;
    GetPinProperties(last, &properties);
    for (int32_t j = described; j < m_pin_count; ++j) {
        m_pins[j].Init(this, last, properties.datatype, properties.variable_address);
    }
}

#else

// The table has exactly the host's number of pins. Pins past the described ones get their own
// index and storage when the last described pin asks for it with PF_AUTODUPLICATE.
void QXModule_base::BuildPinTable() {
    if (!AllocatePinTable(static_cast<int32_t>(CallHost(HOST_PIN_COUNT)))) {
        return;
    }
    PinProperties properties;
    int32_t filled = 0;
    for (; filled < m_pin_count; ++filled) {
        properties = PinProperties{};
        if (!GetPinProperties(filled, &properties)) {
            break;
        }
        m_pins[filled].Init(this, filled, properties.datatype, properties.variable_address);
    }
    properties = PinProperties{};
    GetPinProperties(filled - 1, &properties);
    if (properties.flags & PF_AUTODUPLICATE) {
        for (int32_t j = filled; j < m_pin_count; ++j) {
            m_pins[j].Init(this, j, properties.datatype, nullptr);
        }
    }
}

#endif
