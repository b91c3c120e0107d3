/*
 * Turns strings and status numbers into the exact spellings the tools print, each function working
 * alone with no shared state.
 */
#include "ToolText.h"

#include <QXInterface.h>

namespace qxtools {

std::string ShellQuoted(const std::string& text) {
    const auto plain = [](const char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string("-_./=:,+@%").find(c) != std::string::npos;
    };
    // An empty string is never left bare, so it becomes '' and stays one word. For example, it's
    // becomes 'it'\''s'.
    bool bare = !text.empty();
    for (const char c : text) {
        bare = bare && plain(c);
    }
    if (bare) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        case '\t':
        case '\n':
        case '\r':
            escaped += c;
            break;
        default:
            // Other control characters and DEL become '?'. Bytes from 0x80 up are kept, so UTF-8
            // passes through unchanged.
            escaped += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
    }
    return escaped;
}

std::string LastLine(std::FILE* file) {
    // Reads from the start whatever the current position is. Carriage returns stay in the line.
    std::rewind(file);
    std::string last;
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
        } else if (!line.empty()) {
            last = std::move(line);
            // A moved-from string has an unspecified value, so it is cleared before it gathers the
            // next line.
            line.clear();
        }
    }
    // A final line without a newline still counts. For example, "a\nb\n\n" gives "b", and so does
    // "a\nb".
    return line.empty() ? last : line;
}

std::string StatusName(int32_t status) {
    switch (status) {
    case PIN_STATIC:
        return "static";
    case PIN_ONE_SHOT:
        return "one-shot";
    case PIN_STREAMING:
        return "streaming";
    }
    return "status " + std::to_string(status);
}

} // namespace qxtools
