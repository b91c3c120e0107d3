// Loading and unloading a plug-in library, and finding its `main`.
#include "PluginFileCheck.h"
#include "qxcore/Host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qxcore {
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

// A full path: LoadLibrary would search the application's and the system's folders for a bare
// name before the current one.
std::string FullPath(const std::string& path) {
    const std::string windows_path = WindowsPath(path);
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(windows_path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::string(full, length) : windows_path;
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

#else

// dlopen searches the library path for a name without a slash; "./" makes it a file here.
std::string FilePath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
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
    const std::string file = FullPath(path);
    CheckPluginFile(path, file);
    // The plug-in's own folder is searched for the libraries it needs, as next to a program.
    HMODULE handle = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle) {
        throw HostError(path + ": cannot load the plug-in (" + LastErrorText() + ")");
    }
    // GetProcAddress answers a generic function type; `main` has the entry's signature.
    FARPROC symbol = GetProcAddress(handle, "main");
    m_handle = handle;
    m_entry = reinterpret_cast<ModuleEntryProc>(reinterpret_cast<void (*)()>(symbol));
#else
    const std::string file = FilePath(path);
    CheckPluginFile(path, file);
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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

} // namespace qxcore
