// The JSON reader against nlohmann's own parser: both accept the same texts
// and build the same tree, once the text is mended where ours is lenient and
// nlohmann's is not: each maximal invalid UTF-8 subpart becomes U+FFFD, each
// unpaired surrogate escape \ufffd, and each number beyond a double null
// (where our tree holds an infinity). nlohmann skips a leading byte order
// mark, stops reading at a NUL byte and has no depth limit: a text with a NUL
// must be refused, the others are left out of the comparison. The check
// without a tree accepts the same texts, the budget charged for a tree is
// never less than the tree takes, and Release lets go of every tree.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/mend.h"
#include "vane/json/wire.h"

namespace {

// Our tree with each infinity as null, as the mended text has it.
template <class J>
void NullInfinities(J& v) {
  if (v.is_number_float() && !std::isfinite(v.template get<double>())) v = nullptr;
  if (v.is_structured()) {
    for (auto& child : v) NullInfinities(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("\xEF\xBB\xBF")) return 0;
  vane::json::MemoryBudget budget(SIZE_MAX);
  auto ours = vane::json::ParseValue(text, budget);
  if (text.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  if (ours && budget.Used() < vane::json::TreeBytes(*ours)) std::abort();
  const bool scanned = vane::json::Scan(text, [](std::string_view) {}).has_value();
  if (scanned != ours.has_value()) std::abort();
  vane::json::MemoryBudget ordered_budget(SIZE_MAX);
  auto ordered = vane::json::Parse(text, ordered_budget);
  if (ordered.has_value() != ours.has_value()) std::abort();
  if (ordered && ordered_budget.Used() < vane::json::TreeBytes(*ordered)) std::abort();
  if (!ours && ours.error().Text().find("nesting too deep") != std::string::npos) return 0;

  const std::string mended = fuzz::Mend(text);
  const auto theirs = vane::json::Value::parse(mended.begin(), mended.end(), nullptr, /*allow_exceptions=*/false);
  if (ours.has_value() == theirs.is_discarded()) std::abort();
  if (ours) {
    NullInfinities(*ours);
    if (*ours != theirs) std::abort();
    // Members in document order, the first place of a repeated name kept.
    NullInfinities(*ordered);
    if (*ordered != vane::json::OrderedValue::parse(mended, nullptr, /*allow_exceptions=*/false)) std::abort();
    vane::json::Release(*ours);
    vane::json::Release(*ordered);
    if (!ours->is_null() || !ordered->is_null()) std::abort();
  }
  return 0;
}
