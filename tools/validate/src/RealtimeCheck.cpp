// The audio path allocates nothing, takes no lock, waits, sleeps or does I/O: the module runs a
// warm-up block, then every request 7 (queue an event), 8 (resume), 10 (is the event list
// empty?) and process call is watched (RealtimeWatch.h). The session's descriptor is given
// entries of the check's own that open a watch scope around the module's real entries, so that
// what the session does between module calls is not watched.
#include "Checks.h"
#include "ModuleSession.h"
#include "PinModel.h"
#include "qxrealtime/RealtimeWatch.h"

#include <sstream>

namespace qxvalidate {
namespace {

using qxrealtime::AudioOperation;
using qxrealtime::ForbiddenCall;
using qxrealtime::WatchScope;

constexpr int32_t BLOCK_SIZE = 256;
constexpr int ROUNDS = 6;

// The module's own entries while the check's stand in the descriptor; one session at a time.
struct Entries {
    DispatcherProc dispatcher = nullptr;
    ProcessProc process = nullptr;
    int64_t block = 0;
    int64_t requests[3] = {}; // requests 7, 8 and 10 watched
};
Entries s_module;

int32_t QX_CALL WatchedDispatcher(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                  int32_t value, void* ptr, float opt) {
    if (opcode != DISPATCH_ADD_EVENT && opcode != DISPATCH_RESUME &&
        opcode != DISPATCH_EVENT_LIST_EMPTY) {
        return s_module.dispatcher(descriptor, opcode, index, value, ptr, opt);
    }
    ++s_module.requests[opcode == DISPATCH_ADD_EVENT ? 0 : opcode == DISPATCH_RESUME ? 1 : 2];
    AudioOperation operation{opcode, 0};
    if (opcode == DISPATCH_ADD_EVENT && ptr) {
        operation.number = static_cast<const QxEvent*>(ptr)->time_stamp;
    }
    WatchScope scope(operation);
    return s_module.dispatcher(descriptor, opcode, index, value, ptr, opt);
}

void QX_CALL WatchedProcess(ModuleDescriptor* descriptor, int32_t offset, int32_t frames) {
    WatchScope scope({qxcore::CALL_PROCESS, s_module.block++});
    s_module.process(descriptor, offset, frames);
}

std::string OperationText(const AudioOperation& operation) {
    switch (operation.opcode) {
    case qxcore::CALL_PROCESS:
        return "process block " + std::to_string(operation.number);
    case DISPATCH_ADD_EVENT:
        return "request 7, the event at sample " + std::to_string(operation.number);
    default:
        return "request " + std::to_string(operation.opcode);
    }
}

// Drives one module through events, a sleep and a resume, streams and static inputs with the
// check's entries in its descriptor; answers what it watched.
std::string Drive(ModuleSession& session, Random& random) {
    const std::vector<PinModel> pins = ModelPins(session.Pins());
    session.Open();
    SetAllInputs(session, pins, random, session.Clock(), false);
    session.RunBlock(BLOCK_SIZE); // warm-up: whatever a module prepares lazily, it does here

    ModuleDescriptor* descriptor = session.Descriptor();
    s_module = {descriptor->dispatcher, descriptor->process, 1};
    descriptor->dispatcher = &WatchedDispatcher;
    descriptor->process = &WatchedProcess;
    for (int round = 0; round < ROUNDS; ++round) {
        // A change inside the block, one at its first sample, and blocks of several sizes;
        // then quiet blocks in which a module may ask to sleep, to be resumed by the next round.
        const bool streams = round % 2 == 1;
        SetAllInputs(session, pins, random, session.Clock() + random.Below(BLOCK_SIZE), streams);
        ChangeOneInput(session, pins, random, session.Clock() + BLOCK_SIZE);
        for (int block = 0; block < 4; ++block) {
            session.RunBlock(block < 2 ? BLOCK_SIZE : random.Between(1, BLOCK_SIZE),
                             random.Between(0, BLOCK_SIZE));
            session.Request(DISPATCH_EVENT_LIST_EMPTY);
        }
    }
    descriptor->dispatcher = s_module.dispatcher;
    descriptor->process = s_module.process;
    return std::to_string(s_module.block - 1) + " process calls and " +
           std::to_string(s_module.requests[0]) + ", " + std::to_string(s_module.requests[1]) +
           " and " + std::to_string(s_module.requests[2]) +
           " requests 7, 8 and 10 watched after a warm-up block";
}

} // namespace

std::string CheckRealtime(CheckContext& context, Findings& findings) {
    if (!qxrealtime::CanWatchCalls()) {
        return "not watched: this build's sanitizer runtime owns the heap and lock functions";
    }
    qxrealtime::WatchLibrary(context.library->Entry());
    Random random(context.seed, "realtime");
    SessionOptions options;
    options.block_size = BLOCK_SIZE;
    options.honour_sleep = true;
    options.start_clock = random.Below(1u << 20);
    size_t total = 0;
    qxrealtime::TakeForbiddenCalls(total); // anything recorded before belongs to no module call
    std::string watched;
    {
        ModuleSession session(*context.library, options);
        watched = Drive(session, random);
    }
    const std::vector<ForbiddenCall> kept = qxrealtime::TakeForbiddenCalls(total);
    for (const ForbiddenCall& call : kept) {
        std::ostringstream text;
        text << call.function << " called during " << OperationText(call.operation);
        const std::string backtrace = qxrealtime::Backtrace(call);
        if (!backtrace.empty()) {
            text << " (" << backtrace << ")";
        }
        findings.Add(text.str());
    }
    if (total > kept.size()) {
        findings.Add(std::to_string(total - kept.size()) + " more such calls");
    }
    return watched;
}

} // namespace qxvalidate
