// The frame's fuzz target module: pins of every datatype, event data, delayed calls and two
// process functions, all steered by the values the host's events carry. It checks what the
// frame promises a module: every stretch is non-empty, lies inside the host's block, follows
// the previous one and starts at the right clock; event data arrives at its own sample.
#pragma once

#include "FuzzHost.h"

#include <cstdint>

class FuzzModule : public QXModule_base {
public:
    // How the next module describes its pins, from one byte: the number of pins described
    // (0 to 8), whether the last one carries PF_AUTODUPLICATE and whether inputs come without
    // a module variable.
    static void SetLayout(uint8_t layout);

    explicit FuzzModule(HostCallback hostCallback);
    ~FuzzModule() override;

    void OnPinStatusChanged(QXPin* pin) override;
    void Open() override;
    bool GetModuleProperties(ModuleProperties* properties) override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;
    void OnEventData(uint32_t time_stamp, int32_t int1, int16_t value) override;

    // Checks the stretches of the block that starts now.
    class StretchCheck : public BlockObserver {
    public:
        void BeforeBlock(uint32_t clock, int32_t bufferOffset, int32_t sampleFrames) override;
        void AfterBlock() override;
    };

private:
    void ProcessCopy(int32_t bufferOffset, int32_t sampleFrames);
    void ProcessHold(int32_t bufferOffset, int32_t sampleFrames);
    void CheckStretch(int32_t bufferOffset, int32_t sampleFrames);
    void Act(uint32_t code);
    void Schedule(uint32_t time_stamp);
    void DelayedAction();
#if QX_INTERFACE_REVISION == 1
    static void QX_CALL PlainCallback(int32_t scheduled);
#endif

    // Pin variables, in pin order.
    float* m_in = nullptr;
    float* m_out = nullptr;
    int16_t m_choice = 0;
    bool m_switch = false;
    int32_t m_count = 0;
    int32_t m_forwarded = 0;
    int32_t m_odd = 0;
    float* m_tail = nullptr;

    int32_t m_budget = 0; // events it may still queue before the next stretch
};
