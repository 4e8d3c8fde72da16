// The JSON reader against nlohmann's own parser: both accept the same texts
// and build the same tree. (nlohmann skips a leading byte order mark, stops
// reading at a NUL byte and has no depth limit; a text with a NUL must be
// refused, the others are left out of the comparison.)
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("\xEF\xBB\xBF")) return 0;
  auto ours = wire::ParseValue(text);
  if (text.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  if (!ours && ours.error().Text().find("nesting too deep") != std::string::npos) return 0;
  const auto theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (ours.has_value() == theirs.is_discarded()) std::abort();
  if (ours && *ours != theirs) std::abort();
  auto ordered = wire::Parse(text);
  if (ordered.has_value() != ours.has_value()) std::abort();
  return 0;
}
