// Floats in JSON as the shortest text that reads back as the same float ("1.6"). nlohmann's JSON
// holds numbers as doubles: a float widened as it is writes 1.6f as 1.600000023841858, and even
// the double nearest to the float's shortest text is written with 17 digits for about one float
// in 150 (its Grisu2 writer does not always find the shortest), so JsonFloat holds the text fmt
// writes for the float, and DumpJson puts it in place as a number.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qxcli {

// A value that DumpJson writes as `value`'s shortest text; NaN and infinities as null.
nlohmann::ordered_json JsonFloat(float value);

// `json.dump(indent)`, with each JsonFloat written as a number.
std::string DumpJson(const nlohmann::ordered_json& json, int indent);

} // namespace qxcli
