// One piece of the validator's work (loading the plug-in, or one check) run in a process of its
// own, so that a module that crashes or hangs fails that piece alone. Natively the validator
// forks; the Windows build starts its own program again with a hidden first argument
// (RunIsolatedCheckIfAsked), which also works under wine. Parent and child share one page of
// memory: the host core notes each call it starts into the module there (qxcore::CallRecord),
// and the child leaves its answer there, so that nothing is written to a pipe or file while
// blocks run, and the last call is known after the child died.
#pragma once

#include "qxcore/CallRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxvalidate {

// What a child is to do: the plug-in file, and "load" or a check's name with its seed.
struct ChildTask {
    std::string path;
    std::string work;
    uint64_t seed = 0;
};

// What a task answers: loading tells the module's revision and name, a check what it saw go
// wrong, what it covered and what it warns of.
struct TaskAnswer {
    std::string error; // why the task could not be done; empty when it was
    int revision = 0;
    std::string module;
    std::vector<std::string> seen;
    std::string covered;
    std::vector<std::string> warnings;
};

struct ChildOutcome {
    enum Kind {
        ANSWERED,  // the child finished and answered
        DIED,      // killed by a signal or an exception, or exited without an answer
        TIMED_OUT, // still running after the timeout, then killed
    };
    Kind kind = ANSWERED;
    TaskAnswer answer; // ANSWERED: what the task answered
    std::string death; // DIED: "signal 11 (Segmentation fault)", "exception 0xC0000005 ..."
    std::string last_error_line; // the last line the child wrote to standard error, if known
    qxcore::CallRecord calls;    // the last call into the module, and the process calls' cost
    double seconds = 0.0;        // how long the child ran
};

// The memory parent and child share (the platform files' business): the call record, and the
// child's answer, written once at its end.
struct SharedRegion {
    static constexpr size_t ANSWER_CAPACITY = 1 << 16;
    qxcore::CallRecord calls;
    uint32_t answer_length = 0;   // 0 until the child answered
    uint32_t fatal_exception = 0; // Windows: the exception that ended the child
    char answer[ANSWER_CAPACITY];
};

// Writes the answer into the region as JSON (cut at its capacity) and marks it given.
void LeaveAnswer(SharedRegion& region, const TaskAnswer& answer);
// The outcome of a child that has ended, from the region (an answer that cannot be read is an
// error); `kind` and `death` are the caller's.
void TakeAnswer(const SharedRegion& region, ChildOutcome& outcome);

// Runs the task in a child process and waits at most `timeout_seconds` for it.
ChildOutcome RunInChild(const ChildTask& task, double timeout_seconds);

// Runs the task in this process (Validate.cpp); the host core notes its calls into `calls`
// meanwhile. Never throws: what goes wrong is the answer's error.
TaskAnswer RunTask(const ChildTask& task, qxcore::CallRecord& calls);

// "the module's process call (block 3: 17 samples at offset 0 from clock 1048; 44100 Hz, block
// size 17), still inside it": the last call the record holds, for a failure's finding.
std::string DescribeLastCall(const qxcore::CallRecord& calls);

} // namespace qxvalidate
