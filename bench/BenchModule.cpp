/*
 * Backs a benchmark module whose host callback reports three pins and answers 0 to anything else,
 * so the clock reads 0 at Open; the constructor opens it and installs a process function that only
 * counts frames.
 */
#include "BenchModule.h"

namespace {

intptr_t QX_CALL AnswerHost(ModuleDescriptor*, int32_t opcode, int32_t, int32_t, void*, float) {
    return opcode == HOST_PIN_COUNT ? BenchModule::BENCH_PIN_COUNT : 0;
}

} // namespace

BenchModule::BenchModule() : QXModule_base(AnswerHost) {
    Open();
    SetProcessFunction(&BenchModule::CountFrames);
}

void BenchModule::OnPinStatusChanged(QXPin*) {
    ++m_status_changes;
}

bool BenchModule::GetPinProperties(int32_t index, PinProperties* properties) {
    switch (index) {
    case BENCH_PIN_IN:
        return DescribePin(properties, &m_in, DIR_IN, DT_FLOAT, "In");
    case BENCH_PIN_OUT:
        return DescribePin(properties, &m_out, DIR_OUT, DT_FLOAT, "Out");
    case BENCH_PIN_LEVEL:
        return DescribePin(properties, &m_level, DIR_IN, DT_INT, "Level");
    // Any index outside 0..2, including BENCH_PIN_COUNT, describes no pin.
    default:
        return false;
    }
}

void BenchModule::CountFrames(int32_t, int32_t sampleFrames) {
    m_frames_processed += sampleFrames;
}
