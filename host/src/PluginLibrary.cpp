// Loading and unloading a plug-in library, and finding its `main`.
#include "qxhost/Host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qxhost {
namespace {

// Loader messages may span lines; a HostError stays on one.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

#ifdef _WIN32

// Tests pass the build's Unix paths; under wine the Unix root is drive Z:.
std::string WindowsPath(const std::string& path) {
    std::string converted = !path.empty() && path[0] == '/' ? "Z:" + path : path;
    for (char& c : converted) {
        if (c == '/') {
            c = '\\';
        }
    }
    return converted;
}

std::string LastErrorText() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(code);
    if (length > 0 && text) {
        message += ": " + std::string(text, length);
    }
    LocalFree(text);
    return OneLine(message);
}

#endif

void Unload(void* handle) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

} // namespace

PluginLibrary::PluginLibrary(const std::string& path) : m_path(path) {
#ifdef _WIN32
    HMODULE handle = LoadLibraryA(WindowsPath(path).c_str());
    if (!handle) {
        throw HostError(path + ": cannot load the plug-in (" + LastErrorText() + ")");
    }
    // GetProcAddress answers a generic function type; `main` has the entry's signature.
    FARPROC symbol = GetProcAddress(handle, "main");
    m_handle = handle;
    m_entry = reinterpret_cast<ModuleEntryProc>(reinterpret_cast<void (*)()>(symbol));
#else
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = dlerror();
        throw HostError(path + ": cannot load the plug-in (" +
                        OneLine(reason ? reason : "unknown reason") + ")");
    }
    m_entry = reinterpret_cast<ModuleEntryProc>(dlsym(m_handle, "main"));
#endif
    if (!m_entry) {
        Unload(m_handle);
        throw HostError(path + ": not a plug-in, it exports no 'main'");
    }
}

PluginLibrary::~PluginLibrary() {
    Unload(m_handle);
}

} // namespace qxhost
