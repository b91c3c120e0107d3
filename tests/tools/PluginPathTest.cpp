// A plug-in named without a folder is the file in the current folder, or in the patch file's,
// never a library the system finds on its search path.
#include "QxhostRun.h"

namespace qxhost_test {
namespace {

TEST_F(QxhostTest, PluginNamedWithoutAFolderIsTheFileInTheCurrentFolder) {
    // libz.so.1 is also a system library: the file here must win over the library path.
    for (const std::string name : {"Module.so", "libz.so.1"}) {
        std::filesystem::copy_file(PannerFile(), InScratch(name));
        const nlohmann::json info = RunJson({"info", name});
        EXPECT_EQ(info["name"], "DI_Dodera_Ravori") << name;
    }
}

TEST_F(QxhostTest, PatchPluginWithoutAFolderIsTheFileNextToThePatch) {
    std::filesystem::create_directories(InScratch("patches"));
    const std::string patch = R"({"modules": [{"name": "p", "file": "Module.so"}], "frames": 64})";
    for (const std::string folder : {"", "patches/"}) {
        std::filesystem::copy_file(PannerFile(), InScratch(folder + "Module.so"));
        WriteFile(folder + "p.json", patch);
        const nlohmann::json summary = RunJson({"patch", folder + "p.json"});
        EXPECT_EQ(summary["frames"], 64) << folder;
    }
}

} // namespace
} // namespace qxhost_test
