// The texts qxhost and the validator both write: one spelling for each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qxtools {

// `text` as one word for a POSIX shell: left bare when it holds only characters no shell
// treats specially, otherwise in single quotes (a quote inside as '\'').
std::string ShellQuoted(const std::string& text);

// `text` for XML element content or an attribute value. Control characters other than tab and
// line breaks, which XML 1.0 does not allow, become '?'.
std::string XmlEscaped(const std::string& text);

// The last line of `file` that is not empty, read from its start: what a program that failed
// wrote to its standard error last (gnuplot's message, glibc's "double free or corruption").
std::string LastLine(std::FILE* file);

// "static", "one-shot" or "streaming"; "status N" for any other number.
std::string StatusName(int32_t status);

} // namespace qxtools
