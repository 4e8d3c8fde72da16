// The two forms of a JSON value, the only names the codebase gives them.
#pragma once

#include <nlohmann/json.hpp>

namespace vane::json {

using Value = nlohmann::json;                 // free-form values: objects keep sorted keys
using OrderedValue = nlohmann::ordered_json;  // parsed documents: members in document order

}  // namespace vane::json
