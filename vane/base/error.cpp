#include "vane/base/error.h"

namespace vane {

Error Error::Wrap(std::string_view prefix, Error cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.text_.size());
  text.append(prefix).append(": ").append(cause.text_);
  Error wrapped(std::move(text));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace vane
