// The core client's typed error.
#pragma once

#include <string>

#include "ruvo/types/payment.h"
#include "vane/base/error.h"
#include "vane/json/value.h"

namespace ruvo {

// Carried as the detail of a vane::Error; find it with error.Find<PaymentError>().
struct PaymentError : vane::ErrorDetail {
  std::string Code;           // "code": protocol error code in snake case
  std::string Message;        // "message"
  vane::json::Value Details;  // "details", omitted when absent or empty

  PaymentError(std::string code, std::string message) : Code(std::move(code)), Message(std::move(message)) {}
  // "<code>: <message>"; Details never enter the text.
  std::string Error() const { return Code + ": " + Message; }
};

// A vane::Error whose text is PaymentError::Error() and whose detail is the record.
vane::Error NewPaymentError(std::string code, std::string message);

std::string ToJson(const PaymentError& e);

}  // namespace ruvo
