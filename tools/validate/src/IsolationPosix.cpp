// Natively a child is a fork of the validator: it inherits everything it needs, the task runs
// there as it would here, and the parent polls for its end until the timeout.
#include "Isolation.h"
#include "ToolText.h"

#include "qxvalidate/Validate.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qxvalidate {

// The region lives in an anonymous MAP_SHARED mapping, so what the child writes after fork is
// visible to the parent. Placement new value-initialises it, which leaves answer_length at 0.
ChildOutcome RunInChild(const ChildTask& task, double timeout_seconds) {
    void* memory = mmap(nullptr, sizeof(SharedRegion), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::runtime_error("no memory to share with a child process");
    }
    SharedRegion& region = *new (memory) SharedRegion();
    // The child's standard error is redirected into this temporary file so that its last line can
    // be reported. If tmpfile fails, the child keeps the parent's standard error and
    // last_error_line stays empty.
    std::FILE* errors = std::tmpfile();
    // What the parent has buffered must not be written twice.
    std::cout.flush();
    std::fflush(nullptr);

    const auto start = std::chrono::steady_clock::now();
    // The child runs the task on its inherited copy of everything and writes only into the shared
    // region. The parent continues below.
    const pid_t child = fork();
    if (child == 0) {
        if (errors) {
            dup2(fileno(errors), STDERR_FILENO);
        }
        LeaveAnswer(region, RunTask(task, region.calls));
        _exit(0); // no exit handlers: they belong to the parent
    }
    if (child < 0) {
        munmap(memory, sizeof(SharedRegion));
        throw std::runtime_error(std::string("cannot start a child process: ") +
                                 std::strerror(errno));
    }

    ChildOutcome outcome;
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(timeout_seconds));
    int status = 0;
    // The polling pause doubles from 200 µs up to a 10 ms cap: 200, 400, 800, 1600, 3200, 6400,
    // then 10000 µs. A child that ends quickly is reaped within a fraction of a millisecond, and a
    // long one costs few wakeups.
    auto pause = std::chrono::microseconds(200);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL cannot be caught. The blocking waitpid reaps the child so no zombie is left.
            // Its status then shows a signal, which is why the check below skips the DIED branch
            // when TIMED_OUT.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            outcome.kind = ChildOutcome::TIMED_OUT;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The region is read after a timeout or a crash too, so outcome.calls names the call the child
    // was in.
    TakeAnswer(region, outcome);
    if (outcome.kind != ChildOutcome::TIMED_OUT) {
        if (WIFSIGNALED(status)) {
            outcome.kind = ChildOutcome::DIED;
            outcome.death = "signal " + std::to_string(WTERMSIG(status)) + " (" +
                            strsignal(WTERMSIG(status)) + ")";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || region.answer_length == 0) {
            outcome.kind = ChildOutcome::DIED;
            outcome.death = "exit code " + std::to_string(WEXITSTATUS(status));
        }
    }
    if (errors) {
        outcome.last_error_line = qxtools::LastLine(errors);
        std::fclose(errors);
    }
    munmap(memory, sizeof(SharedRegion));
    return outcome;
}

// Forked children never re-enter main, so an ordinary start always carries on.
std::optional<int> RunIsolatedCheckIfAsked(int, char**) {
    return std::nullopt; // children are forks here
}

} // namespace qxvalidate
