// The allocation functions of a Windows plug-in. The frame allocates only with nothrow new;
// libstdc++'s version of it brings in the C++ exception runtime, whose emergency pool and
// thread-local slot a DLL never gives back when it is unloaded, so a host that loads and unloads
// a plug-in many times would run out of them. These plain versions keep the runtime out.
#include <cstdlib>
#include <new>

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
