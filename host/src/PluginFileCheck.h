// A plug-in file checked before the system loader maps it. The loader trusts the file's headers:
// a file cut short inside a segment it maps ends the process with a bus error when the missing
// page is touched, with no message. The check reads the headers and refuses such a file with a
// line saying what is wrong.
#pragma once

#include <string>

namespace qxcore {

// Throws HostError "<path>: cannot load the plug-in (<reason>)" unless `path` names a file of
// this host's library format, for this machine, whose loaded parts all lie inside the file.
// `open_path` is the same file as the system's file functions name it.
void CheckPluginFile(const std::string& path, const std::string& open_path);

} // namespace qxcore
