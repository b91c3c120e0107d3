// What a Windows plug-in links in place of parts of the C++ runtime, so that a host may load and
// unload it any number of times without losing memory (qx_add_plugin adds this file and the
// linker options it relies on).
//
// A plug-in is built with -fno-exceptions: no exception can be caught in it, and none may cross
// the host boundary, so any throw ends the process. The runtime does not know that. As soon as a
// module calls into a throwing path of the standard library (std::vector::push_back, std::string,
// the plain operator new), libstdc++'s exception support is linked in, and each load of the DLL
//  - allocates the emergency pool for exception objects (18,944 bytes on 32-bit x86), which
//    libstdc++ never frees, and
//  - registers the DLL's unwind tables with the unwinder, whose lock creates winpthreads state
//    (370 bytes) that is never freed either.
// `qxhost validate`'s reload check under wine, on a module using std::vector and std::string
// (tests/validate/fixtures/LibraryModule.cpp): 19,336 bytes per load without this file, none
// with it.
#include <cstdlib>
#include <new>

// The frame itself allocates only with nothrow new. libstdc++'s version of it catches
// std::bad_alloc, which would bring in the exception runtime; these plain versions keep it out
// of modules that use no throwing path of the standard library at all.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

// libstdc++ frees its emergency pool only on request (valgrind's, normally). The reference is
// weak: a plug-in without the exception runtime has no pool and links nothing for it.
namespace __gnu_cxx {
void __freeres() __attribute__((weak));
}

namespace {
struct EmergencyPoolRelease {
    ~EmergencyPoolRelease() {
        if (&__gnu_cxx::__freeres) {
            __gnu_cxx::__freeres();
        }
    }
} emergency_pool_release; // destroyed when the DLL unloads
} // namespace

// The C runtime's start-up code registers the DLL's unwind tables when the unwinder is linked in
// (-Wl,--wrap routes its calls here). Nothing may unwind through a plug-in's frames anyway: with
// the tables unregistered a throw still ends in std::terminate, as it would have without a catch.
extern "C" void __wrap___register_frame_info(const void*, void*) {}
extern "C" void* __wrap___deregister_frame_info(const void*) {
    return nullptr;
}
