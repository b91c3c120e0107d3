// The header checks of a plug-in file: ELF shared libraries on Linux, DLLs (PE) on Windows. Only
// what the loader relies on to map the file is read; the file is read in place, never whole.
#include "PluginFileCheck.h"

#include "qxcore/Host.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qxcore {
namespace {

// Little-endian fields at offsets of the file; a read past the end answers false.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) : m_file(path, std::ios::binary) {
        if (m_file) {
            m_file.seekg(0, std::ios::end);
            m_size = static_cast<uint64_t>(m_file.tellg());
        }
    }

    bool IsOpen() const { return static_cast<bool>(m_file); }
    uint64_t Size() const { return m_size; }

    bool Read(uint64_t offset, void* into, size_t length) {
        if (offset > m_size || length > m_size - offset) {
            return false;
        }
        m_file.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(
            m_file.read(static_cast<char*>(into), static_cast<std::streamsize>(length)));
    }

    // A little-endian number of `width` bytes (at most 8).
    bool ReadNumber(uint64_t offset, size_t width, uint64_t& number) {
        unsigned char bytes[8];
        if (!Read(offset, bytes, width)) {
            return false;
        }
        number = 0;
        for (size_t i = width; i > 0; --i) {
            number = number << 8 | bytes[i - 1];
        }
        return true;
    }

private:
    std::ifstream m_file;
    uint64_t m_size = 0;
};

// Why the file cannot be loaded; empty when it can.
using Reason = std::string;

Reason CutShort(uint64_t size, uint64_t end, const char* part) {
    return "the file is cut short: it ends at byte " + std::to_string(size) + ", inside " + part +
           " that runs to byte " + std::to_string(end);
}

#ifdef _WIN32

constexpr uint64_t IMAGE_FILE_DLL = 0x2000;
#if defined(__x86_64__)
constexpr uint64_t NATIVE_MACHINE = 0x8664;
#else
constexpr uint64_t NATIVE_MACHINE = 0x14c; // i386
#endif

// The MZ header, the PE header it points to and the section table; every section's raw data
// must lie inside the file.
Reason CheckNative(FileBytes& file) {
    char magic[2];
    uint64_t pe = 0;
    if (!file.Read(0, magic, 2) || !file.ReadNumber(0x3c, 4, pe)) {
        return "too short to be a DLL";
    }
    if (std::memcmp(magic, "MZ", 2) != 0) {
        return std::memcmp(magic,
                           "\x7f"
                           "E",
                           2) == 0
                   ? "an ELF file; this host loads Windows DLLs"
                   : "not a DLL: no MZ header";
    }
    char signature[4];
    uint64_t machine = 0, sections = 0, optional_size = 0, characteristics = 0;
    if (!file.Read(pe, signature, 4) || !file.ReadNumber(pe + 4, 2, machine) ||
        !file.ReadNumber(pe + 6, 2, sections) || !file.ReadNumber(pe + 20, 2, optional_size) ||
        !file.ReadNumber(pe + 22, 2, characteristics)) {
        return "the PE header lies beyond the end of the file";
    }
    if (std::memcmp(signature, "PE\0\0", 4) != 0) {
        return "not a DLL: no PE signature";
    }
    if (machine != NATIVE_MACHINE) {
        return "built for another machine: PE machine " + std::to_string(machine) +
               ", this host loads " + std::to_string(NATIVE_MACHINE);
    }
    if (!(characteristics & IMAGE_FILE_DLL)) {
        return "not a DLL: a program";
    }
    const uint64_t table = pe + 24 + optional_size;
    for (uint64_t section = 0; section < sections; ++section) {
        uint64_t raw_size = 0, raw_offset = 0;
        if (!file.ReadNumber(table + section * 40 + 16, 4, raw_size) ||
            !file.ReadNumber(table + section * 40 + 20, 4, raw_offset)) {
            return "the section table lies beyond the end of the file";
        }
        if (raw_size > 0 && raw_offset + raw_size > file.Size()) {
            return CutShort(file.Size(), raw_offset + raw_size, "a section");
        }
    }
    return {};
}

#else

constexpr uint64_t ET_DYN = 3;
constexpr uint64_t PT_LOAD = 1;
#if defined(__x86_64__)
constexpr uint8_t NATIVE_CLASS = 2; // 64-bit
constexpr uint64_t NATIVE_MACHINE = 62;
#elif defined(__i386__)
constexpr uint8_t NATIVE_CLASS = 1; // 32-bit
constexpr uint64_t NATIVE_MACHINE = 3;
#elif defined(__aarch64__)
constexpr uint8_t NATIVE_CLASS = 2;
constexpr uint64_t NATIVE_MACHINE = 183;
#else
#error "the plug-in file check knows no ELF machine for this processor"
#endif

// The ELF header and the program headers; every segment the loader maps must lie inside the
// file. Offsets within the headers differ between the 32- and 64-bit classes.
Reason CheckNative(FileBytes& file) {
    unsigned char ident[16];
    if (!file.Read(0, ident, sizeof ident)) {
        return "too short to be a shared library";
    }
    if (std::memcmp(ident,
                    "\x7f"
                    "ELF",
                    4) != 0) {
        return std::memcmp(ident, "MZ", 2) == 0
                   ? "a Windows DLL; this host loads ELF shared libraries"
                   : "not a shared library: no ELF header";
    }
    uint64_t type = 0, machine = 0;
    if (!file.ReadNumber(16, 2, type) || !file.ReadNumber(18, 2, machine)) {
        return "too short to be a shared library";
    }
    if (ident[4] != NATIVE_CLASS || ident[5] != 1 || machine != NATIVE_MACHINE) {
        return "built for another machine: ELF class " + std::to_string(ident[4]) + ", machine " +
               std::to_string(machine) + "; this host loads class " + std::to_string(NATIVE_CLASS) +
               ", machine " + std::to_string(NATIVE_MACHINE);
    }
    if (type != ET_DYN) {
        return "not a shared library: ELF type " + std::to_string(type);
    }
    // Field offsets and widths of the two classes: addresses and sizes are 4 or 8 bytes wide.
    const bool wide = NATIVE_CLASS == 2;
    const size_t word = wide ? 8 : 4;
    uint64_t table = 0, entry_size = 0, entries = 0;
    if (!file.ReadNumber(wide ? 32 : 28, word, table) ||
        !file.ReadNumber(wide ? 54 : 42, 2, entry_size) ||
        !file.ReadNumber(wide ? 56 : 44, 2, entries)) {
        return "too short to be a shared library";
    }
    if (entries == 0 || entry_size < (wide ? 56u : 32u)) {
        return "not a shared library: no program headers";
    }
    for (uint64_t entry = 0; entry < entries; ++entry) {
        const uint64_t at = table + entry * entry_size;
        uint64_t kind = 0, offset = 0, size = 0;
        if (!file.ReadNumber(at, 4, kind) || !file.ReadNumber(at + (wide ? 8 : 4), word, offset) ||
            !file.ReadNumber(at + (wide ? 32 : 16), word, size)) {
            return "the program headers lie beyond the end of the file";
        }
        if (kind == PT_LOAD && (offset > file.Size() || size > file.Size() - offset)) {
            return CutShort(file.Size(), offset + size, "a segment");
        }
    }
    return {};
}

#endif

} // namespace

void CheckPluginFile(const std::string& path, const std::string& open_path) {
    std::error_code error;
    const auto status = std::filesystem::status(open_path, error);
    Reason reason;
    if (error) {
        reason = error.message();
    } else if (std::filesystem::is_directory(status)) {
        reason = "it is a folder";
    } else {
        FileBytes file(open_path);
        reason = file.IsOpen() ? CheckNative(file) : "the file cannot be read";
    }
    if (!reason.empty()) {
        throw HostError(path + ": cannot load the plug-in (" + reason + ")");
    }
}

} // namespace qxcore
