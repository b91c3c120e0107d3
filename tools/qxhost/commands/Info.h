// `qxhost info`: what a plug-in says about itself.
#pragma once

#include <string>

namespace qxcli {

// Loads the plug-in, creates one instance and prints its interface revision, texts and pin
// table, as an aligned table or as JSON; answers 0. Throws like PluginLibrary and Instance.
int RunInfo(const std::string& file, bool json);

} // namespace qxcli
