/*
 * Builds PaymentError values: NewPaymentError wraps one as a vane::Error detail with the same
 * text, and ToJson writes its fields, dropping empty details.
 */
#include "ruvo/errors.h"

#include <memory>

#include "vane/json/wire.h"

namespace ruvo {

vane::Error NewPaymentError(std::string code, std::string message) {
  auto detail = std::make_shared<const PaymentError>(std::move(code), std::move(message));
  std::string text = detail->Error();
  return vane::Error(std::move(text), std::move(detail));
}

std::string ToJson(const PaymentError& e) {
  std::string out;
  vane::json::ObjectWriter(out).Text("code", e.Code).Text("message", e.Message).FreeOmitEmpty("details", e.Details);
  return out;
}

}  // namespace ruvo
