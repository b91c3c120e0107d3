// One entry of a module's pin table: stands between the host and one module variable.
#pragma once

#include "QXInterface.h"

#ifndef QX_INTERFACE_REVISION
#error "QX_INTERFACE_REVISION must be defined as 1 or 2"
#endif

class QXModule_base;

class QXPin {
public:
    QXPin() = default;
    virtual ~QXPin() = default;
    QXPin(const QXPin&) = delete;
    QXPin& operator=(const QXPin&) = delete;

    // Binds the pin to its module, index, datatype and variable (null: none given). In revision 2
    // a pin without a variable gets storage of its own; a DT_FLOAT one asks the host for a buffer.
    void Init(QXModule_base* module, int32_t index, PinDatatype datatype, void* variable);

    // Takes a status event: stores the status, writes `value` into the variable by datatype,
    // tells the module, and turns PIN_ONE_SHOT back into PIN_STATIC afterwards.
    void ReceiveStatus(int32_t status, int32_t value);

    // Announces the pin's new status to the host from sample `clock` on; returns the answer.
    intptr_t TransmitStatus(uint32_t clock, PinStatus status);

    // The pin's sample at the module's current sample clock (DT_FLOAT pins; 0 for others).
    float GetValue();

    PinStatus Status() const { return m_status; }
    PinDatatype Datatype() const { return m_datatype; }
    QXModule_base* GetModule() const { return m_module; }
    int32_t PinIndex() const { return m_pin_index; }

#if QX_INTERFACE_REVISION >= 2
    // Asks the host a yes/no question about the pin (HOST_PIN_QUERY).
    bool Query();
    // Sends HOST_PIN_OUTPUT: `a` in the pointer argument, `b` as the value; returns the answer.
    intptr_t TransmitOutput(int32_t a, int32_t b);
#endif

private:
    void* m_variable = nullptr;        // the module variable, or the pin's own storage
    QXModule_base* m_module = nullptr; // null: the pin was left without a description
    int32_t m_pin_index = -1;          // index used in every host request about the pin
    PinStatus m_status = PIN_STATIC;
    PinDatatype m_datatype = DT_FLOAT;
#if QX_INTERFACE_REVISION >= 2
    // Used as the variable of a pin whose module supplies none, in the width of its datatype.
    union Storage {
        int16_t as_enum;
        bool as_bool;
        int32_t as_int;
        float* as_buffer;
    } m_storage = {};
#endif
};
