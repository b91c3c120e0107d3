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
        properties->variable_address = &m_in;
        properties->direction = DIR_IN;
        properties->datatype = DT_FLOAT;
        properties->name = "In";
        return true;
    case BENCH_PIN_OUT:
        properties->variable_address = &m_out;
        properties->direction = DIR_OUT;
        properties->datatype = DT_FLOAT;
        properties->name = "Out";
        return true;
    case BENCH_PIN_LEVEL:
        properties->variable_address = &m_level;
        properties->direction = DIR_IN;
        properties->datatype = DT_INT;
        properties->name = "Level";
        return true;
    default:
        return false;
    }
}

void BenchModule::CountFrames(int32_t, int32_t sampleFrames) {
    m_frames_processed += sampleFrames;
}
