#include "JsonNumber.h"

#include <cmath>
#include <fmt/format.h>

namespace qxcli {
namespace {

// JsonFloat's text is a string behind this mark. No other string can carry it: every text that
// reaches the JSON comes from a C string, which holds no NUL.
const std::string MARK("\0#", 2);
// How nlohmann writes the mark at the start of a string.
constexpr const char* DUMPED_MARK = "\"\\u0000#";

} // namespace

nlohmann::ordered_json JsonFloat(float value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    return MARK + fmt::format("{}", value);
}

std::string DumpJson(const nlohmann::ordered_json& json, int indent) {
    const std::string dumped = json.dump(indent);
    std::string written;
    size_t from = 0;
    for (size_t mark = dumped.find(DUMPED_MARK); mark != std::string::npos;
         mark = dumped.find(DUMPED_MARK, from)) {
        const size_t number = mark + std::char_traits<char>::length(DUMPED_MARK);
        const size_t quote = dumped.find('"', number); // a number holds no quote
        written.append(dumped, from, mark - from).append(dumped, number, quote - number);
        from = quote + 1;
    }
    return written.append(dumped, from, std::string::npos);
}

} // namespace qxcli
