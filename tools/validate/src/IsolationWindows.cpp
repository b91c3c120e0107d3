// Under Windows a child is the validator's own program started again with a hidden first
// argument, the handle of the shared memory (inherited) and the task. The child ends itself
// with the exception code of an unhandled exception, so that no crash dialog or debugger (wine's
// included) holds it up, and the parent names the code.
#include "Isolation.h"

#include "qxvalidate/Validate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <windows.h>

namespace qxvalidate {
namespace {

// The marker must be argv[1]. RunIsolatedCheckIfAsked recognises a child by it.
constexpr const char* CHILD_ARGUMENT = "--qx-validate-child";

// Set only in a child process, so that the unhandled-exception filter can record the code in the
// shared region.
SharedRegion* s_child_region = nullptr;

std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    for (size_t i = 0; i < argument.size(); ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, '\\'); // before the closing quote
            break;
        }
        if (argument[i] == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted += argument[i];
    }
    return quoted + "\"";
}

// Names a few common exception codes for the death text. Any other code gives nullptr, and only
// the hex code is shown.
const char* ExceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_BREAKPOINT:
        return "breakpoint";
    case 0xC0000374:
        return "heap corruption";
    case 0xC0000409:
        return "stack buffer overrun";
    default:
        return nullptr;
    }
}

// Records the code in the shared region, then ends the process with that code as its exit code.
// This way no crash dialog or debugger waits, and the parent learns the exception either way.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (s_child_region) {
        s_child_region->fatal_exception = code;
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

ChildOutcome RunInChild(const ChildTask& task, double timeout_seconds) {
    char program[MAX_PATH];
    // GetModuleFileNameA returns MAX_PATH when the path was cut, so that case is refused like a
    // failure.
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        throw std::runtime_error("the validator cannot find its own program file");
    }
    // bInheritHandle TRUE makes the mapping handle inheritable. Together with bInheritHandles TRUE
    // below, the child gets the same handle value, which is passed as a decimal number.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                        sizeof(SharedRegion), nullptr);
    void* view =
        mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedRegion)) : nullptr;
    if (!view) {
        if (mapping) {
            CloseHandle(mapping);
        }
        throw std::runtime_error("no memory to share with a child process");
    }
    SharedRegion& region = *new (view) SharedRegion();

    // The argument order is program, marker, handle, work, seed, path. RunIsolatedCheckIfAsked
    // expects exactly six arguments and reads argv[2] to argv[5] in this order.
    std::string command = Quoted(program) + " " + CHILD_ARGUMENT + " " +
                          std::to_string(reinterpret_cast<uintptr_t>(mapping)) + " " +
                          Quoted(task.work) + " " + std::to_string(task.seed) + " " +
                          Quoted(task.path);
    std::fflush(nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const auto start = std::chrono::steady_clock::now();
    // command.data() is passed as a writable buffer because CreateProcessA may modify the command
    // line.
    if (!CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        throw std::runtime_error("cannot start a child process (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    CloseHandle(process.hThread);

    ChildOutcome outcome;
    // The timeout is converted to milliseconds and truncated, so 2.5 s becomes 2500 ms.
    const DWORD waited =
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout_seconds * 1000.0));
    if (waited == WAIT_TIMEOUT) {
        // The forced exit code 1 is never reported, because kind stays TIMED_OUT and the death
        // checks below are skipped.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        outcome.kind = ChildOutcome::TIMED_OUT;
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DWORD code = 0;
    // The exit code must be read before the process handle is closed.
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    TakeAnswer(region, outcome);
    if (outcome.kind != ChildOutcome::TIMED_OUT) {
        // An exception recorded by the child's filter takes precedence over the exit code, which
        // then holds that same code.
        if (region.fatal_exception != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "exception 0x%08lX",
                          static_cast<unsigned long>(region.fatal_exception));
            outcome.kind = ChildOutcome::DIED;
            outcome.death = text;
            if (const char* name = ExceptionName(region.fatal_exception)) {
                outcome.death += std::string(" (") + name + ")";
            }
        } else if (code != 0 || region.answer_length == 0) {
            outcome.kind = ChildOutcome::DIED;
            outcome.death = "exit code " + std::to_string(code);
            // Under the Microsoft C runtime, abort() ends the process with exit code 3.
            if (code == 3) {
                outcome.death += " (abort)";
            }
        }
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return outcome;
}

// Returns nullopt for an ordinary start, so the program runs as usual. It returns 2 if the
// inherited mapping cannot be mapped; the parent then finds no answer and reports "exit code 2".
std::optional<int> RunIsolatedCheckIfAsked(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[1], CHILD_ARGUMENT) != 0) {
        return std::nullopt;
    }
    HANDLE mapping =
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedRegion));
    if (!view) {
        return 2;
    }
    s_child_region = static_cast<SharedRegion*>(view);
    // This keeps Windows from showing error dialogs that would hold the child until the timeout.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&EndWithExceptionCode);
    // ChildTask is built as {path, work, seed}, taking them from argv[5], argv[3] and argv[4].
    const ChildTask task = {argv[5], argv[3], std::strtoull(argv[4], nullptr, 10)};
    LeaveAnswer(*s_child_region, RunTask(task, s_child_region->calls));
    std::fflush(nullptr);
    // As a forked child does, end without the program's exit handlers: the task has already
    // closed and unloaded what it opened.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

} // namespace qxvalidate
