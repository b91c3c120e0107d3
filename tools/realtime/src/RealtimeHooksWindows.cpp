// Under Windows the plug-in's calls into the system DLLs go through its import address table:
// WatchLibrary points the entries of the functions forbidden on the audio path at wrappers that
// record the call (RealtimeWatch.cpp) and call the function the entry held. Only the plug-in's
// table changes, so every recorded call is the plug-in's. Calls the plug-in's statically linked
// runtime makes without entering a system DLL (an uncontended winpthreads mutex) are not seen.
#include "qxrealtime/RealtimeWatch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace qxrealtime {
namespace {

// Records with the wrapper's return address, which is the place in the plug-in just after its call
// through the table; this becomes frames[0], which Backtrace turns into module+offset.
#define QX_RECORD(name) RecordForbiddenCall(name, __builtin_return_address(0))
// A wrapper for `name`, declared as `result convention name params`, and the entry it replaces.
#define QX_WRAP(convention, result, name, params, args)                                            \
    result(convention* s_##name) params = nullptr;                                                 \
    result convention Wrap_##name params {                                                         \
        QX_RECORD(#name);                                                                          \
        return s_##name args;                                                                      \
    }

// The C runtime (msvcrt.dll).
QX_WRAP(__cdecl, void*, malloc, (size_t size), (size))
QX_WRAP(__cdecl, void*, calloc, (size_t count, size_t size), (count, size))
QX_WRAP(__cdecl, void*, realloc, (void* pointer, size_t size), (pointer, size))
QX_WRAP(__cdecl, void, free, (void* pointer), (pointer))
QX_WRAP(__cdecl, void*, _aligned_malloc, (size_t size, size_t alignment), (size, alignment))
QX_WRAP(__cdecl, void, _aligned_free, (void* pointer), (pointer))
QX_WRAP(__cdecl, int, _write, (int file, const void* data, unsigned size), (file, data, size))
QX_WRAP(__cdecl, size_t, fwrite, (const void* data, size_t size, size_t count, FILE* stream),
        (data, size, count, stream))
QX_WRAP(__cdecl, int, fputs, (const char* text, FILE* stream), (text, stream))
QX_WRAP(__cdecl, int, puts, (const char* text), (text))
QX_WRAP(__cdecl, int, fputc, (int c, FILE* stream), (c, stream))
QX_WRAP(__cdecl, int, putc, (int c, FILE* stream), (c, stream))
QX_WRAP(__cdecl, int, putchar, (int c), (c))
QX_WRAP(__cdecl, int, fflush, (FILE * stream), (stream))
QX_WRAP(__cdecl, int, vfprintf, (FILE * stream, const char* format, va_list arguments),
        (stream, format, arguments))
QX_WRAP(__cdecl, int, vprintf, (const char* format, va_list arguments), (format, arguments))

// The heap, locks, waits, sleeps and writes of kernel32.dll.
QX_WRAP(WINAPI, LPVOID, HeapAlloc, (HANDLE heap, DWORD flags, SIZE_T size), (heap, flags, size))
QX_WRAP(WINAPI, LPVOID, HeapReAlloc, (HANDLE heap, DWORD flags, LPVOID memory, SIZE_T size),
        (heap, flags, memory, size))
QX_WRAP(WINAPI, BOOL, HeapFree, (HANDLE heap, DWORD flags, LPVOID memory), (heap, flags, memory))
QX_WRAP(WINAPI, HLOCAL, LocalAlloc, (UINT flags, SIZE_T size), (flags, size))
QX_WRAP(WINAPI, HLOCAL, LocalFree, (HLOCAL memory), (memory))
QX_WRAP(WINAPI, HGLOBAL, GlobalAlloc, (UINT flags, SIZE_T size), (flags, size))
QX_WRAP(WINAPI, HGLOBAL, GlobalFree, (HGLOBAL memory), (memory))
QX_WRAP(WINAPI, void, EnterCriticalSection, (LPCRITICAL_SECTION section), (section))
QX_WRAP(WINAPI, BOOL, TryEnterCriticalSection, (LPCRITICAL_SECTION section), (section))
QX_WRAP(WINAPI, void, AcquireSRWLockExclusive, (PSRWLOCK lock), (lock))
QX_WRAP(WINAPI, void, AcquireSRWLockShared, (PSRWLOCK lock), (lock))
QX_WRAP(WINAPI, BOOL, SleepConditionVariableCS,
        (PCONDITION_VARIABLE condition, PCRITICAL_SECTION section, DWORD milliseconds),
        (condition, section, milliseconds))
QX_WRAP(WINAPI, BOOL, SleepConditionVariableSRW,
        (PCONDITION_VARIABLE condition, PSRWLOCK lock, DWORD milliseconds, ULONG flags),
        (condition, lock, milliseconds, flags))
QX_WRAP(WINAPI, DWORD, WaitForSingleObject, (HANDLE handle, DWORD milliseconds),
        (handle, milliseconds))
QX_WRAP(WINAPI, DWORD, WaitForSingleObjectEx, (HANDLE handle, DWORD milliseconds, BOOL alertable),
        (handle, milliseconds, alertable))
QX_WRAP(WINAPI, DWORD, WaitForMultipleObjects,
        (DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds),
        (count, handles, all, milliseconds))
QX_WRAP(WINAPI, DWORD, WaitForMultipleObjectsEx,
        (DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds, BOOL alertable),
        (count, handles, all, milliseconds, alertable))
QX_WRAP(WINAPI, void, Sleep, (DWORD milliseconds), (milliseconds))
QX_WRAP(WINAPI, DWORD, SleepEx, (DWORD milliseconds, BOOL alertable), (milliseconds, alertable))
QX_WRAP(WINAPI, BOOL, WriteFile,
        (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped),
        (file, data, size, written, overlapped))
QX_WRAP(WINAPI, BOOL, WriteConsoleA,
        (HANDLE console, const VOID* text, DWORD length, LPDWORD written, LPVOID reserved),
        (console, text, length, written, reserved))
QX_WRAP(WINAPI, BOOL, WriteConsoleW,
        (HANDLE console, const VOID* text, DWORD length, LPDWORD written, LPVOID reserved),
        (console, text, length, written, reserved))
QX_WRAP(WINAPI, void, OutputDebugStringA, (LPCSTR text), (text))

// The variadic printing functions forward to their va_list forms, the runtime's own.
int (*s_printf)(const char*, ...) = nullptr;
int (*s_fprintf)(FILE*, const char*, ...) = nullptr;
// Looks up msvcrt.dll's vfprintf by name once, through a static local initialised on first call.
// This lets the printf and fprintf wrappers format through that DLL's function whether or not the
// plug-in imports vfprintf, and calling it through this pointer records nothing.
decltype(&::vfprintf) RuntimeVfprintf() {
    static const auto function = reinterpret_cast<decltype(&::vfprintf)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "vfprintf")));
    return function;
}

// The variadic arguments cannot be handed on to s_printf, so Patch fills s_printf but this wrapper
// never calls it; it formats to stdout through the runtime's vfprintf instead.
int __cdecl Wrap_printf(const char* format, ...) {
    QX_RECORD("printf");
    va_list arguments;
    va_start(arguments, format);
    const int written = RuntimeVfprintf()(stdout, format, arguments);
    va_end(arguments);
    return written;
}

int __cdecl Wrap_fprintf(FILE* stream, const char* format, ...) {
    QX_RECORD("fprintf");
    va_list arguments;
    va_start(arguments, format);
    const int written = RuntimeVfprintf()(stream, format, arguments);
    va_end(arguments);
    return written;
}

// One wrapped function: its import name, the address its entries get, and where the function they
// held is kept for the wrapper to call.
struct Hook {
    const char* name;
    void* wrapper;
    void** original; // the function the first patched entry held
};

template <typename Function>
void* Address(Function function) {
    return reinterpret_cast<void*>(function);
}

// Lets one table hold the differently typed s_ pointers as void**, so Patch can store any function
// through it.
template <typename Function>
void** Slot(Function* slot) {
    return reinterpret_cast<void**>(slot);
}

// Each name needs both a Wrap_ function and an s_ pointer, from QX_WRAP or, as for printf and
// fprintf, written by hand.
#define QX_HOOK(name)                                                                              \
    { #name, Address(&Wrap_##name), Slot(&s_##name) }

const Hook HOOKS[] = {
    QX_HOOK(malloc),
    QX_HOOK(calloc),
    QX_HOOK(realloc),
    QX_HOOK(free),
    QX_HOOK(_aligned_malloc),
    QX_HOOK(_aligned_free),
    QX_HOOK(_write),
    QX_HOOK(fwrite),
    QX_HOOK(fputs),
    QX_HOOK(puts),
    QX_HOOK(fputc),
    QX_HOOK(putc),
    QX_HOOK(putchar),
    QX_HOOK(fflush),
    QX_HOOK(vfprintf),
    QX_HOOK(vprintf),
    QX_HOOK(printf),
    QX_HOOK(fprintf),
    QX_HOOK(HeapAlloc),
    QX_HOOK(HeapReAlloc),
    QX_HOOK(HeapFree),
    QX_HOOK(LocalAlloc),
    QX_HOOK(LocalFree),
    QX_HOOK(GlobalAlloc),
    QX_HOOK(GlobalFree),
    QX_HOOK(EnterCriticalSection),
    QX_HOOK(TryEnterCriticalSection),
    QX_HOOK(AcquireSRWLockExclusive),
    QX_HOOK(AcquireSRWLockShared),
    QX_HOOK(SleepConditionVariableCS),
    QX_HOOK(SleepConditionVariableSRW),
    QX_HOOK(WaitForSingleObject),
    QX_HOOK(WaitForSingleObjectEx),
    QX_HOOK(WaitForMultipleObjects),
    QX_HOOK(WaitForMultipleObjectsEx),
    QX_HOOK(Sleep),
    QX_HOOK(SleepEx),
    QX_HOOK(WriteFile),
    QX_HOOK(WriteConsoleA),
    QX_HOOK(WriteConsoleW),
    QX_HOOK(OutputDebugStringA),
};

// Matches the import name alone, case-sensitively, whichever DLL the import comes from. Patch's
// comparison with the held address then keeps a second DLL's function of the same name unpatched.
const Hook* FindHook(const char* name) {
    for (const Hook& hook : HOOKS) {
        if (std::strcmp(hook.name, name) == 0) {
            return &hook;
        }
    }
    return nullptr;
}

// Points one import address table entry at its wrapper.
void Patch(void** entry, const Hook& hook) {
    // Taking an entry that already points at the wrapper as the original would make the wrapper
    // call itself.
    if (*entry == hook.wrapper) {
        return; // patched before
    }
    // The first entry patched fixes the function the wrapper forwards to. A later entry, from
    // another descriptor or another watched module, is patched only if it held that same address.
    if (!*hook.original) {
        *hook.original = *entry;
    } else if (*hook.original != *entry) {
        return; // bound to another runtime's function of that name: the wrapper cannot call it
    }
    DWORD protection = 0;
    // The import address table can sit in read-only pages after loading, so the entry is made
    // writable for this one write and the old protection is put back. Where VirtualProtect fails,
    // the entry keeps its function and calls through it go unrecorded.
    if (VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &protection)) {
        *entry = hook.wrapper;
        VirtualProtect(entry, sizeof *entry, protection, &protection);
    }
}

} // namespace

// Since this returns false, RecordForbiddenCall keeps each call, whatever host_code_too asks.
bool IsHostCode(void*) {
    return false; // only the plug-in's own imports lead to the wrappers
}

// No stack is walked. With depth 0, RecordForbiddenCall copies no further frames, so each record
// holds depth 1: the caller alone.
int TakeBacktrace(void**, int) {
    return 0;
}

std::string Backtrace(const ForbiddenCall& call) {
    // The caller as "Module.qxm+0x1a2b": the place in the plug-in that made the call.
    HMODULE module = nullptr;
    char path[MAX_PATH] = {};
    // Asks which loaded module contains the caller's address, without adding a reference. An
    // address in no module, or a file name that cannot be read, gives an empty string.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(call.frames[0]), &module) ||
        !GetModuleFileNameA(module, path, MAX_PATH)) {
        return {};
    }
    // Keeps only the file name after the last backslash, or the whole path where there is none.
    const char* name = std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path;
    char offset[32];
    // With the module based at 0x10000000 and the caller at 0x10001a2b, the difference 0x1a2b
    // prints as "+0x1a2b".
    std::snprintf(offset, sizeof offset, "+0x%lx",
                  static_cast<unsigned long>(static_cast<char*>(call.frames[0]) -
                                             reinterpret_cast<char*>(module)));
    return name + std::string(offset);
}

bool CanWatchCalls() {
    return true;
}

// Finds the module that contains `entry` and walks its PE import directory. For each imported DLL
// it pairs the name lookup table with the address table the loader filled, and patches every entry
// whose name is in HOOKS. Nothing changes when the address lies in no module or the module has no
// imports.
void WatchLibrary(ModuleEntryProc entry) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(entry), &module)) {
        return;
    }
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // e_lfanew gives the offset of the NT headers. The module is mapped into this process, so its
    // headers have this build's width and IMAGE_NT_HEADERS fits them.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return;
    }
    // The descriptor array ends with one whose Name is 0.
    for (auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // The names come from the lookup table; the address table beside it holds the functions.
        const DWORD names =
            library->OriginalFirstThunk ? library->OriginalFirstThunk : library->FirstThunk;
        auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names);
        // The name and address cursors advance together, so the nth name belongs to the nth bound
        // entry.
        auto* address = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        // A zero thunk ends each DLL's list.
        for (; name->u1.AddressOfData != 0; ++name, ++address) {
            // An import by ordinal carries no name, so it cannot match a hook.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            // Name follows the two-byte hint in IMAGE_IMPORT_BY_NAME.
            if (const Hook* hook = FindHook(reinterpret_cast<const char*>(byName->Name))) {
                Patch(reinterpret_cast<void**>(&address->u1.Function), *hook);
            }
        }
    }
}

} // namespace qxrealtime
