// Which file a plug-in path loads, and damaged plug-in files refused before the system loader
// maps them: a file cut inside a loaded segment would otherwise end the host with a bus error.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace qxcore;
using testing::HasSubstr;
namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Put16(std::string& bytes, size_t at, uint16_t value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

// Each test works in a folder of its own, which is also the current folder while it runs.
class PluginFolderTest : public testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        // Parameterised tests are named "Test/Case": one folder, not two.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_folder = fs::temp_directory_path() / ("qxhost-plugin-file-" + name);
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        fs::current_path(m_folder);
    }
    void TearDown() override {
        fs::current_path(m_previous);
        fs::remove_all(m_folder);
    }

    fs::path m_previous;
    fs::path m_folder;
};

// A name without a folder is a file in the current folder, never a library the system finds on
// its search path: a copy of the probe under a system library's name must load as the probe. On
// Windows the search starts in the program's folder, so there a library of the same name waits
// next to the test program (wine loads its own system DLLs whatever the path).
struct BareName {
    const char* label;
    const char* file_name;
    bool shadow_next_to_the_program = false;
};

void PrintTo(const BareName& param, std::ostream* out) {
    *out << param.label;
}

class BareNameTest : public PluginFolderTest, public testing::WithParamInterface<BareName> {};

TEST_P(BareNameTest, LoadsTheFileInTheCurrentFolder) {
    fs::copy_file(HOST_PROBE_REV1_FILE, GetParam().file_name);
    fs::path shadow;
#ifdef _WIN32
    if (GetParam().shadow_next_to_the_program) {
        char program[MAX_PATH];
        GetModuleFileNameA(nullptr, program, MAX_PATH);
        shadow = fs::path(program).parent_path() / GetParam().file_name;
        fs::copy_file(HOST_NO_ENTRY_FILE, shadow, fs::copy_options::overwrite_existing);
    }
#endif
    try {
        PluginLibrary library(GetParam().file_name);
        Instance instance(library);
        EXPECT_EQ(instance.Info().name, "Probe");
        EXPECT_EQ(library.Path(), GetParam().file_name);
    } catch (const HostError& error) {
        ADD_FAILURE() << error.what();
    }
    std::error_code ignored;
    fs::remove(shadow, ignored);
}

#ifdef _WIN32
const BareName BARE_NAMES[] = {{"NameOfALibraryNextToTheProgram", "Shadow.dll", true},
                               {"OwnName", "Probe1.dll"}};
#else
const BareName BARE_NAMES[] = {{"SystemLibraryName", "libz.so.1"}, {"OwnName", "Probe1.dll"}};
#endif

INSTANTIATE_TEST_SUITE_P(Names, BareNameTest, testing::ValuesIn(BARE_NAMES),
                         [](const testing::TestParamInfo<BareName>& info) {
                             return info.param.label;
                         });

// A copy of the probe, damaged; the load must fail with one line naming the file and saying what
// is wrong with it.
struct Damage {
    const char* label;
    std::function<void(std::string& bytes)> apply;
    const char* reason;
};

void PrintTo(const Damage& param, std::ostream* out) {
    *out << param.label;
}

class DamagedFileTest : public PluginFolderTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedFileTest, IsRefusedWithOneLineNamingTheFile) {
    std::string bytes = ReadBytes(HOST_PROBE_REV1_FILE);
    GetParam().apply(bytes);
    const std::string path = (m_folder / "Damaged.dll").string();
    WriteBytes(path, bytes);
    try {
        PluginLibrary library(path);
        FAIL() << "the damaged plug-in was loaded";
    } catch (const HostError& error) {
        const std::string message = error.what();
        EXPECT_THAT(message, HasSubstr(path + ": cannot load the plug-in"));
        EXPECT_THAT(message, HasSubstr(GetParam().reason));
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

void CutTo(std::string& bytes, size_t size) {
    bytes.resize(std::min(bytes.size(), size));
}

// Cuts that fall inside the code and data the loader maps, which fill the first part of the
// file (the symbols and debug information behind them are not mapped).
const Damage CUT_INSIDE[] = {
    {"CutToAQuarter", [](std::string& bytes) { CutTo(bytes, bytes.size() / 4); }, "ends at byte"},
    {"CutToThreeEighths", [](std::string& bytes) { CutTo(bytes, bytes.size() * 3 / 8); },
     "ends at byte"},
    {"Empty", [](std::string& bytes) { bytes.clear(); }, "too short"},
};

#ifdef _WIN32
void Put32(std::string& bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

uint32_t Get32(const std::string& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, &bytes[at], sizeof value);
    return value;
}

const Damage FORMAT_DAMAGE[] = {
    {"NoMzHeader", [](std::string& bytes) { bytes[0] = 'X'; }, "not a DLL"},
    {"PeHeaderPastTheEnd", [](std::string& bytes) { Put32(bytes, 0x3c, 0x7ffffff0u); },
     "PE header lies beyond"},
    {"NoPeSignature", [](std::string& bytes) { bytes[Get32(bytes, 0x3c)] = 'X'; }, "not a DLL"},
    {"OtherMachine", [](std::string& bytes) { Put16(bytes, Get32(bytes, 0x3c) + 4, 0x8664); },
     "built for another machine"},
};
#else
const Damage FORMAT_DAMAGE[] = {
    {"NoElfHeader", [](std::string& bytes) { bytes[1] = 'X'; }, "not a shared library"},
    {"OtherClass", [](std::string& bytes) { bytes[4] = bytes[4] == 1 ? 2 : 1; },
     "built for another machine"},
    {"OtherMachine", [](std::string& bytes) { Put16(bytes, 18, 40); }, "built for another machine"},
    {"ProgramHeadersPastTheEnd", [](std::string& bytes) { CutTo(bytes, 70); },
     "program headers lie beyond"},
};
#endif

INSTANTIATE_TEST_SUITE_P(Cut, DamagedFileTest, testing::ValuesIn(CUT_INSIDE),
                         [](const testing::TestParamInfo<Damage>& info) {
                             return info.param.label;
                         });
INSTANTIATE_TEST_SUITE_P(Format, DamagedFileTest, testing::ValuesIn(FORMAT_DAMAGE),
                         [](const testing::TestParamInfo<Damage>& info) {
                             return info.param.label;
                         });

TEST_F(PluginFolderTest, AFolderIsRefusedAsAFolder) {
    try {
        PluginLibrary library(m_folder.string());
        FAIL() << "a folder was loaded";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr(m_folder.string() + ": cannot load the plug-in"));
        EXPECT_THAT(error.what(), HasSubstr("is a folder"));
    }
}

} // namespace
