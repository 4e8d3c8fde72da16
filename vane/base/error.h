// The one error type of the codebase: a text, an optional wrapped cause and an
// optional typed detail that callers can look for anywhere along the chain.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vane {

// Base of typed error details (PaymentError, PaymentRequiredError, ...).
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with the given text and no cause.
  explicit Error(std::string text) : text_(std::move(text)) {}
  // An error that carries a typed detail; `text` is what Text() returns.
  Error(std::string text, std::shared_ptr<const ErrorDetail> detail)
      : text_(std::move(text)), detail_(std::move(detail)) {}

  // "prefix: <cause text>", keeping the cause reachable through Cause() and Find().
  static Error Wrap(std::string_view prefix, Error cause);

  const std::string& Text() const noexcept { return text_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const noexcept { return cause_.get(); }
  // This error's own detail, or nullptr.
  const ErrorDetail* Detail() const noexcept { return detail_.get(); }

  // The first detail of type T along the chain (this error first), or nullptr.
  template <class T>
  const T* Find() const noexcept {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (auto* d = dynamic_cast<const T*>(e->Detail())) return d;
    }
    return nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// std::expected<T, Error> that cannot be dropped unread: a call whose Result
// is ignored draws a warning. Drop one on purpose with (void) and a reason.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

// Shorthands for returning failures from functions that give a Result.
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> Wrap(std::string_view prefix, Error cause) {
  return std::unexpected(Error::Wrap(prefix, std::move(cause)));
}

}  // namespace vane

// Propagation in one line, for a function that returns a Result or a Status.
// Each evaluates `expr` once; where an error wants context, wrap it by hand
// with vane::Wrap instead.
//
// Returns the error of `expr` (a Result or a Status), if it holds one.
#define VANE_RETURN_IF_ERROR(...)                                  \
  do {                                                             \
    if (auto vane_status_ = (__VA_ARGS__); !vane_status_) {        \
      return ::std::unexpected(::std::move(vane_status_.error())); \
    }                                                              \
  } while (false)
// Returns the error of `expr` (a Result), or else moves its value into `lhs`:
// a declaration (VANE_TRY(auto nonce, CreateNonce());) or something assignable.
#define VANE_TRY(lhs, ...) VANE_TRY_IMPL_(VANE_TRY_NAME_(vane_try_, __LINE__), lhs, __VA_ARGS__)
#define VANE_TRY_NAME_(a, b) VANE_TRY_NAME2_(a, b)
#define VANE_TRY_NAME2_(a, b) a##b
#define VANE_TRY_IMPL_(tmp, lhs, ...)                           \
  auto tmp = (__VA_ARGS__);                                     \
  if (!tmp) return ::std::unexpected(::std::move(tmp.error())); \
  lhs = ::std::move(*tmp)
