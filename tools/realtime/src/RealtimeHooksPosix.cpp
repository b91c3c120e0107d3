// The executable's own definitions of the functions a plug-in must not call on its audio path.
// The executable exports them (-rdynamic), so a plug-in's references bind here rather than to
// the C library; each records the call (RealtimeWatch.cpp) and forwards to the next definition,
// the C library's. The heap functions forward to glibc's __libc_* entries: dlsym itself
// allocates, so they cannot be looked up with it.
//
// Sanitizer runtimes define these functions themselves; in those builds nothing is hooked.
#include "qxrealtime/RealtimeWatch.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX_SANITIZED 1
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <time.h>
#include <unistd.h>

// Linker-defined bounds of the executable's code.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace qxrealtime {

bool IsHostCode(void* caller) {
    return static_cast<char*>(caller) >= __executable_start && static_cast<char*>(caller) < etext;
}

int TakeBacktrace(void** frames, int size) {
    return backtrace(frames, size);
}

std::string Backtrace(const ForbiddenCall& call) {
    constexpr int SHOWN_FRAMES = 3;
    const int shown = std::min(call.depth, SHOWN_FRAMES);
    std::string text;
    char** symbols = backtrace_symbols(const_cast<void* const*>(call.frames), shown);
    for (int i = 0; symbols && i < shown; ++i) {
        // "/path/Module.so(+0x14a4) [0x7f24208d94a4]": the file name and the place in it.
        std::string frame = symbols[i];
        frame = frame.substr(0, frame.find(" ["));
        const size_t slash = frame.rfind('/', frame.find('('));
        text += (i ? " <- " : "") + (slash == std::string::npos ? frame : frame.substr(slash + 1));
    }
    std::free(symbols);
    return text;
}

void WatchLibrary(ModuleEntryProc) {
    // The first backtrace loads the unwinder, which allocates: done here, outside any scope.
    void* frame;
    backtrace(&frame, 1);
}

#if defined(QX_SANITIZED)
bool CanWatchCalls() {
    return false;
}
#else
bool CanWatchCalls() {
    return true;
}
#endif

} // namespace qxrealtime

#if !defined(QX_SANITIZED)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

// The next definition of `name` after the executable's: the C library's.
template <typename Function>
Function Next(Function, const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

#define QX_RECORD(name) qxrealtime::RecordForbiddenCall(name, __builtin_return_address(0))
// Records the call and forwards the arguments to the C library's definition.
#define QX_FORWARD(name, ...)                                                                      \
    QX_RECORD(#name);                                                                              \
    static const auto next = Next(&::name, #name);                                                 \
    return next(__VA_ARGS__)

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    QX_RECORD("malloc");
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    QX_RECORD("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
    QX_RECORD("realloc");
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
    QX_RECORD("free");
    __libc_free(pointer);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    QX_RECORD("aligned_alloc");
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** pointer, size_t alignment, size_t size) noexcept {
    QX_FORWARD(posix_memalign, pointer, alignment, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    QX_FORWARD(pthread_mutex_lock, mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    QX_FORWARD(pthread_mutex_trylock, mutex);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    QX_FORWARD(pthread_cond_wait, condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                           const struct timespec* until) {
    QX_FORWARD(pthread_cond_timedwait, condition, mutex, until);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    QX_FORWARD(pthread_rwlock_rdlock, lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    QX_FORWARD(pthread_rwlock_wrlock, lock);
}

int sem_wait(sem_t* semaphore) {
    QX_FORWARD(sem_wait, semaphore);
}

int nanosleep(const struct timespec* duration, struct timespec* left) {
    QX_FORWARD(nanosleep, duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* until,
                    struct timespec* left) {
    QX_FORWARD(clock_nanosleep, clock, flags, until, left);
}

int usleep(useconds_t microseconds) {
    QX_FORWARD(usleep, microseconds);
}

unsigned int sleep(unsigned int seconds) {
    QX_FORWARD(sleep, seconds);
}

ssize_t write(int file, const void* data, size_t size) {
    QX_FORWARD(write, file, data, size);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    QX_FORWARD(fwrite, data, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
    QX_FORWARD(fputs, text, stream);
}

int puts(const char* text) {
    QX_FORWARD(puts, text);
}

int fputc(int c, FILE* stream) {
    QX_FORWARD(fputc, c, stream);
}

// putchar and vprintf are inline in glibc's optimised headers: they arrive here as putc and
// vfprintf, and clang refuses a second definition of them.
int putc(int c, FILE* stream) {
    QX_FORWARD(putc, c, stream);
}

int fflush(FILE* stream) {
    QX_FORWARD(fflush, stream);
}

int vfprintf(FILE* stream, const char* format, va_list arguments) {
    QX_FORWARD(vfprintf, stream, format, arguments);
}

int fprintf(FILE* stream, const char* format, ...) {
    QX_RECORD("fprintf");
    static const auto next = Next(&::vfprintf, "vfprintf");
    va_list arguments;
    va_start(arguments, format);
    const int written = next(stream, format, arguments);
    va_end(arguments);
    return written;
}

int printf(const char* format, ...) {
    QX_RECORD("printf");
    static const auto next = Next(&::vfprintf, "vfprintf");
    va_list arguments;
    va_start(arguments, format);
    const int written = next(stdout, format, arguments);
    va_end(arguments);
    return written;
}

} // extern "C"

// The replaceable allocation functions: a plug-in's new and delete land here.
void* operator new(size_t size) {
    QX_RECORD("operator new");
    if (void* pointer = __libc_malloc(size ? size : 1)) {
        return pointer;
    }
    throw std::bad_alloc();
}

void* operator new[](size_t size) {
    QX_RECORD("operator new[]");
    if (void* pointer = __libc_malloc(size ? size : 1)) {
        return pointer;
    }
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    QX_RECORD("operator new");
    return __libc_malloc(size ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    QX_RECORD("operator new[]");
    return __libc_malloc(size ? size : 1);
}

void operator delete(void* pointer) noexcept {
    QX_RECORD("operator delete");
    __libc_free(pointer);
}

void operator delete[](void* pointer) noexcept {
    QX_RECORD("operator delete[]");
    __libc_free(pointer);
}

void operator delete(void* pointer, size_t) noexcept {
    QX_RECORD("operator delete");
    __libc_free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept {
    QX_RECORD("operator delete[]");
    __libc_free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    QX_RECORD("operator delete");
    __libc_free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    QX_RECORD("operator delete[]");
    __libc_free(pointer);
}

#endif // !QX_SANITIZED
