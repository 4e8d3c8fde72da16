// The core payment client: a registry of payment schemes filed by network and
// scheme name, which turns one accepted requirement into a complete payment.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ruvo/errors.h"
#include "ruvo/types.h"
#include "vane/base/context.h"
#include "vane/base/error.h"
#include "vane/json/value.h"

namespace ruvo {

// One payment scheme as the core sees it.
class SchemeNetworkClient {
 public:
  virtual ~SchemeNetworkClient() = default;
  // A partial payment with RuvoVersion and Payload set; the core fills in the rest.
  virtual vane::Result<PaymentPayload> CreatePaymentPayload(const vane::Context& ctx,
                                                            const PaymentRequirements& requirements) = 0;
  // The name the scheme is filed under; asked once, at registration.
  virtual std::string Scheme() const = 0;
};

// The earlier version's twin; the system has no implementation of it.
class SchemeNetworkClientV1 {
 public:
  virtual ~SchemeNetworkClientV1() = default;
  virtual vane::Result<PaymentPayloadV1> CreatePaymentPayload(const vane::Context& ctx,
                                                              const PaymentRequirementsV1& requirements) = 0;
  virtual std::string Scheme() const = 0;
};

// Selection, policy and payment-creation hook types. Declared for callers;
// the client keeps the constructor's defaults and calls none of them.
struct PaymentCreationContext {
  vane::Context Ctx;
  int64_t Version = 0;
  std::optional<PaymentRequirementsView> SelectedRequirements;
};
struct PaymentCreatedContext : PaymentCreationContext {
  std::optional<PaymentPayloadView> Payload;
};
struct PaymentCreationFailureContext : PaymentCreationContext {
  std::optional<vane::Error> Error;
};
struct BeforePaymentCreationHookResult {
  bool Abort = false;
  std::string Reason;
};
struct PaymentCreationFailureHookResult {
  bool Recovered = false;
  std::optional<PaymentPayloadView> Payload;
};

using PaymentRequirementsSelector =
    std::function<vane::Result<PaymentRequirementsView>(const std::vector<PaymentRequirementsView>&)>;
using PaymentPolicy = std::function<std::vector<PaymentRequirementsView>(const std::vector<PaymentRequirementsView>&)>;
using BeforePaymentCreationHook =
    std::function<vane::Result<std::optional<BeforePaymentCreationHookResult>>(const PaymentCreationContext&)>;
using AfterPaymentCreationHook = std::function<vane::Status(const PaymentCreatedContext&)>;
using OnPaymentCreationFailureHook =
    std::function<vane::Result<std::optional<PaymentCreationFailureHookResult>>(const PaymentCreationFailureContext&)>;

// A registry key's schemes, by scheme name.
template <class Scheme>
using SchemeMap = std::map<std::string, std::shared_ptr<Scheme>, std::less<>>;
// Registry keys in order of first registration, each with its schemes.
template <class Scheme>
using SchemeRegistry = std::vector<std::pair<Network, SchemeMap<Scheme>>>;

class ruvoClient;
using ClientOption = std::function<void(ruvoClient&)>;

class ruvoClient {
 public:
  // Files `scheme` under `network` (exact text, unvalidated) and its Scheme()
  // name, replacing a scheme filed earlier under both. Returns this client.
  ruvoClient& Register(const Network& network, std::shared_ptr<SchemeNetworkClient> scheme);

  // Finds the scheme for the requirement's network (the exact key first, then
  // the first registered key that pairs with it through Network::Match) and
  // scheme name, lets it build its part and completes the payment with the
  // requirement, `resource` and `extensions`. A failed lookup gives a
  // PaymentError "unsupported_scheme"; a scheme's own error comes back unchanged.
  vane::Result<PaymentPayload> CreatePaymentPayload(const vane::Context& ctx, const PaymentRequirements& requirements,
                                                    const std::optional<ResourceInfo>& resource,
                                                    const vane::json::Value& extensions) const;

 private:
  friend std::shared_ptr<ruvoClient> NewruvoClient(std::vector<ClientOption> options);
  ruvoClient();

  mutable std::shared_mutex mu;
  SchemeRegistry<SchemeNetworkClientV1> schemesV1;
  SchemeRegistry<SchemeNetworkClient> schemes;
  PaymentRequirementsSelector requirementsSelector;
  std::vector<PaymentPolicy> policies;
  std::vector<BeforePaymentCreationHook> beforePaymentCreationHooks;
  std::vector<AfterPaymentCreationHook> afterPaymentCreationHooks;
  std::vector<OnPaymentCreationFailureHook> onPaymentCreationFailureHooks;
};

// A new client with the constructor defaults, after applying each option in order.
std::shared_ptr<ruvoClient> NewruvoClient(std::vector<ClientOption> options = {});

}  // namespace ruvo
