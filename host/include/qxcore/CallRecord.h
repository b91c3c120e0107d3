// The host core's note of the last call it started into a module, for a watcher that must say
// what a module was doing when its process crashed or hung: the validator places the record in
// memory it shares with the child process that runs a check, and reads it after the child died.
// Noting a call is a few plain stores, and timing a process call two reads of the steady clock
// (no system call on Linux or Windows), so the record may stay on through every block.
#pragma once

#include <cstdint>

namespace qxcore {

struct CallRecord {
    // The last call started: a DispatchOpcode, or CALL_PROCESS or CALL_MAIN (Host.h).
    int32_t call = 0;
    int32_t inside = 0;  // 1 until that call returned
    int64_t started = 0; // calls started since the record was installed
    uint32_t clock = 0;  // the host's clock when it started
    int32_t frames = 0;  // a process call: its length and bufferOffset
    int32_t offset = 0;
    int32_t block_size = 0; // the instance's block size and sample rate
    float sample_rate = 0.0f;
    int64_t blocks = 0;     // blocks that instance had processed before
    int64_t samples = 0;    // samples of every process call since the record was installed
    int64_t process_ns = 0; // time spent inside those calls
};

// Every instance notes its calls into `record` from now on; null stops it. One record for the
// whole process: the validator drives its instances from one thread.
void RecordCallsInto(CallRecord* record);

} // namespace qxcore
