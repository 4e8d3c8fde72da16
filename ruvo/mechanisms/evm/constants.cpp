/*
 * Resolves network names to chain ids, network records and tokens from one table built during
 * static initialization. Each lookup first rewrites "tovo", "tovo-mainnet" and "tovo-sepolia" to
 * their "eip155:" keys. It then tries the table, and falls back to parsing "eip155:<decimal>"
 * text, where only the chain id is known. The definitions are in dependency order because objects
 * in one file are initialized top to bottom, so the keys and chain ids exist before the table
 * lambda copies them.
 */
#include "ruvo/mechanisms/evm/constants.h"

namespace ruvo::evm {
namespace {

mpz_class chainIdSetting(const char* decimal) { return mpz_class(decimal, 10); }

const std::string kTovoKey = std::string("eip155:") + vane::settings::kChainIdTovo;
const std::string kTovoSepoliaKey = std::string("eip155:") + vane::settings::kChainIdTovoSepolia;

// Rewrites the short aliases that are not keys of the table.
std::string_view normalizeNetwork(std::string_view network) {
  // The returned view points into a static string, so it stays valid after the call; any other
  // text is passed back as the caller's own view.
  if (network == "tovo" || network == "tovo-mainnet") return kTovoKey;
  if (network == "tovo-sepolia") return kTovoSepoliaKey;
  return network;
}

// The chain id of "eip155:<decimal>" text.
std::optional<mpz_class> parseChainId(std::string_view key) {
  constexpr std::string_view prefix = "eip155:";
  if (!key.starts_with(prefix)) return std::nullopt;
  // Example: "eip155:8453" gives 8453, while "8453" or "solana:1" gives no value; whether the text
  // after the prefix is accepted is left to ParseDecimalInteger.
  return ParseDecimalInteger(key.substr(prefix.size()));
}

}  // namespace

const mpz_class ChainIDTovo = chainIdSetting(vane::settings::kChainIdTovo);
const mpz_class ChainIDTovoSepolia = chainIdSetting(vane::settings::kChainIdTovoSepolia);
const mpz_class ChainIDMegaETH = 4326;

// Each network appears under its "eip155:" key and a short name, and both rows hold the same
// copied record.
const NetworkConfigMap NetworkConfigs = [] {
  const AssetInfo tovo{vane::settings::kAssetAddressTovo, "USD Coin", "2", 6};
  const AssetInfo tovoSepolia{vane::settings::kAssetAddressTovoSepolia, "USDC", "2", 6};
  const AssetInfo megaEth{"0xFAfDdbb3FC7688494971a79cc65DCa3EF82079E7", "MegaUSD", "1", 18};
  return NetworkConfigMap{
      {kTovoKey, {ChainIDTovo, tovo}},
      {"tovo", {ChainIDTovo, tovo}},
      {kTovoSepoliaKey, {ChainIDTovoSepolia, tovoSepolia}},
      {"tovo-sepolia", {ChainIDTovoSepolia, tovoSepolia}},
      {"eip155:4326", {ChainIDMegaETH, megaEth}},
      {"megaeth", {ChainIDMegaETH, megaEth}},
  };
}();

const std::vector<TypedDataField> EIP712DomainTypes = {
    {"name", "string"},
    {"chainId", "uint256"},
    {"verifyingContract", "address"},
};

// Unlike EIP3009Types, this map has no "EIP712Domain" entry; GetPermit2EIP712Types adds it.
const TypedDataTypes Permit2WitnessTypes = {
    {"PermitWitnessTransferFrom",
     {{"permitted", "TokenPermissions"},
      {"spender", "address"},
      {"nonce", "uint256"},
      {"deadline", "uint256"},
      {"witness", "Witness"}}},
    {"TokenPermissions", {{"token", "address"}, {"amount", "uint256"}}},
    {"Witness", {{"to", "address"}, {"validAfter", "uint256"}, {"extra", "bytes"}}},
};

const std::vector<TypedDataField> EIP3009DomainTypes = {
    {"name", "string"},
    {"version", "string"},
    {"chainId", "uint256"},
    {"verifyingContract", "address"},
};

const TypedDataTypes EIP3009Types = {
    {"EIP712Domain", EIP3009DomainTypes},
    {"TransferWithAuthorization",
     {{"from", "address"},
      {"to", "address"},
      {"value", "uint256"},
      {"validAfter", "uint256"},
      {"validBefore", "uint256"},
      {"nonce", "bytes32"}}},
};

vane::Result<mpz_class> GetEvmChainId(std::string_view network) {
  std::string_view key = normalizeNetwork(network);
  if (auto row = NetworkConfigs.find(key); row != NetworkConfigs.end()) return row->second.ChainID;
  if (auto id = parseChainId(key)) return std::move(*id);
  return vane::Fail("unsupported network: " + std::string(network));
}

vane::Result<NetworkConfig> GetNetworkConfig(std::string_view network) {
  std::string_view key = normalizeNetwork(network);
  if (auto row = NetworkConfigs.find(key); row != NetworkConfigs.end()) return row->second;
  if (auto id = parseChainId(key)) return NetworkConfig{std::move(*id), {}};
  return vane::Fail("invalid network format: " + std::string(network) + " (expected eip155:CHAIN_ID)");
}

vane::Result<AssetInfo> GetAssetInfo(std::string_view network, std::string_view assetSymbolOrAddress) {
  // An address takes precedence over the network: a failed GetNetworkConfig is ignored here, and
  // the address still yields a record, compared with the default token after NormalizeAddress on
  // both sides.
  if (IsValidAddress(assetSymbolOrAddress)) {
    std::string normalized = NormalizeAddress(assetSymbolOrAddress);
    auto config = GetNetworkConfig(network);
    if (config && !config->DefaultAsset.Address.empty() &&
        NormalizeAddress(config->DefaultAsset.Address) == normalized) {
      return std::move(config->DefaultAsset);
    }
    return AssetInfo{std::move(normalized), "Unknown Token", "1", 18};
  }
  // Any text that is not an address, such as "USDC" or "abc", lands here; the text itself is never
  // compared, so every symbol yields the network's default token.
  VANE_TRY(auto config, GetNetworkConfig(network));
  if (config.DefaultAsset.Address.empty()) {
    return vane::Fail("no default asset configured for network " + std::string(network) +
                      "; specify an explicit asset address or register a money parser");
  }
  return std::move(config.DefaultAsset);
}

}  // namespace ruvo::evm
