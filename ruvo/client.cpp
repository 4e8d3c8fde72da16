/*
 * Keeps the payment schemes in one registry under a shared mutex: Register locks it exclusively
 * and CreatePaymentPayload locks it shared, so lookups may run together but never during a
 * registration. A payment is built in two steps: the matched scheme fills in its part, then the
 * client completes it with the accepted requirement, resource and extensions.
 */
#include "ruvo/client.h"

#include <algorithm>
#include <mutex>

#include "ruvo/utils.h"

namespace ruvo {

ruvoClient::ruvoClient() : requirementsSelector(DefaultPaymentSelector) {}

std::shared_ptr<ruvoClient> NewruvoClient(std::vector<ClientOption> options) {
  // The constructor is private, so this friend builds the client with new; options then run on the
  // finished client in the order given.
  std::shared_ptr<ruvoClient> client(new ruvoClient());
  for (auto& option : options) option(*client);
  return client;
}

ruvoClient& ruvoClient::Register(const Network& network, std::shared_ptr<SchemeNetworkClient> scheme) {
  std::unique_lock lock(mu);
  auto entry = std::find_if(schemes.begin(), schemes.end(), [&](const auto& e) { return e.first == network; });
  if (entry == schemes.end()) entry = schemes.insert(schemes.end(), {network, {}});
  // The name is read before `scheme` is moved into the map below.
  std::string name = scheme->Scheme();
  entry->second.insert_or_assign(std::move(name), std::move(scheme));
  return *this;
}

vane::Result<PaymentPayload> ruvoClient::CreatePaymentPayload(const vane::Context& ctx,
                                                              const PaymentRequirements& requirements,
                                                              const std::optional<ResourceInfo>& resource,
                                                              const vane::json::Value& extensions) const {
  std::shared_lock lock(mu);
  const Network network(requirements.Network);
  const auto* byName = findSchemesByNetwork(schemes, network);
  if (byName == nullptr) {
    return vane::Fail(
        NewPaymentError("unsupported_scheme", "no client registered for network " + requirements.Network));
  }
  auto found = byName->find(requirements.Scheme);
  if (found == byName->end()) {
    return vane::Fail(NewPaymentError("unsupported_scheme", "no client registered for scheme " + requirements.Scheme +
                                                                " on network " + requirements.Network));
  }
  auto payload = found->second->CreatePaymentPayload(ctx, requirements);
  if (!payload) return payload;
  // These are written after the scheme returns, so they override anything the scheme set in the
  // same fields.
  payload->Accepted = requirements;
  payload->Resource = resource;
  payload->Extensions = extensions;
  return payload;
}

}  // namespace ruvo
