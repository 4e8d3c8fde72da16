// Registry lookup shared by both protocol versions.
#pragma once

#include "ruvo/client.h"

namespace ruvo {

// The scheme map filed under exactly `network`; else that of the first key (in
// order of registration) that pairs with it through Network::Match in either
// order; else nullptr.
template <class Scheme>
const SchemeMap<Scheme>* findSchemesByNetwork(const SchemeRegistry<Scheme>& registry, const Network& network) {
  for (const auto& [key, schemes] : registry) {
    if (key == network) return &schemes;
  }
  for (const auto& [key, schemes] : registry) {
    if (network.Match(key.str()) || key.Match(network.str())) return &schemes;
  }
  return nullptr;
}

}  // namespace ruvo
