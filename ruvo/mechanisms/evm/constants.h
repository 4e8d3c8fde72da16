// The EVM networks and tokens the library knows, their lookups, and the fixed
// EIP-712 type lists and contract data of the exact scheme. All of it is built
// before main() and read-only afterwards: any thread may read it without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "ruvo/mechanisms/evm/types.h"
#include "vane/base/error.h"
#include "vane/settings.h"

namespace ruvo::evm {

inline constexpr int64_t DefaultDecimals = 6;
inline constexpr int64_t DefaultValidityPeriod = 3600;  // seconds of an EIP-3009 authorization
inline constexpr int64_t Permit2DeadlineBuffer = 6;     // not used by the payment paths
inline constexpr int64_t TxStatusSuccess = 1;
inline constexpr int64_t TxStatusFailed = 0;

// Chain ids of the built-in networks (the tovo ones are build-time settings).
extern const mpz_class ChainIDTovo;
extern const mpz_class ChainIDTovoSepolia;
extern const mpz_class ChainIDMegaETH;  // 4326

// A token: its contract address and the name and version of its EIP-712 domain.
struct AssetInfo {
  std::string Address;
  std::string Name;
  std::string Version;
  int64_t Decimals = 0;
  bool operator==(const AssetInfo&) const = default;
};

// A known network. An empty DefaultAsset.Address means "no default asset".
struct NetworkConfig {
  mpz_class ChainID;
  AssetInfo DefaultAsset;
};

// Network key (matched exactly) to network: "eip155:<id>" and a short name for
// each of tovo, tovo-sepolia and megaeth.
using NetworkConfigMap = std::map<std::string, NetworkConfig, std::less<>>;
extern const NetworkConfigMap NetworkConfigs;

// The chain id of a network key, alias ("tovo-mainnet") or "eip155:<decimal>"
// text. Fails with "unsupported network: <network>".
vane::Result<mpz_class> GetEvmChainId(std::string_view network);
// The network's record (default asset empty for an "eip155:" id outside the
// table). Fails with "invalid network format: <network> (expected eip155:CHAIN_ID)".
vane::Result<NetworkConfig> GetNetworkConfig(std::string_view network);
// The token named by an address (the network's default token when it is that
// one, else "Unknown Token" version "1" with 18 decimals; never fails) or, for
// any other text, the network's default token. Fails with GetNetworkConfig's
// error or "no default asset configured for network <network>; ...".
vane::Result<AssetInfo> GetAssetInfo(std::string_view network, std::string_view assetSymbolOrAddress);

// How a payment moves the token: the requirement's "extra"."assetTransferMethod".
using AssetTransferMethod = std::string;
inline constexpr std::string_view AssetTransferMethodEIP3009 = "eip3009";
inline constexpr std::string_view AssetTransferMethodPermit2 = "permit2";

// The Permit2 contract, the same on every network (the domain's verifying contract).
inline constexpr std::string_view Permit2Address = "0x000000000022D473030F116dDEE9F6B43aC78BA3";
// The spender of every Permit2 authorization (a build-time setting), used as written.
inline constexpr std::string_view Permit2ProxyAddress = vane::settings::kPermit2ProxyAddress;

// "EIP712Domain" of the Permit2 path: name, chainId, verifyingContract (no version).
extern const std::vector<TypedDataField> EIP712DomainTypes;
// PermitWitnessTransferFrom, TokenPermissions and Witness.
extern const TypedDataTypes Permit2WitnessTypes;

// "EIP712Domain" of the EIP-3009 path, a token's own domain: name, version,
// chainId, verifyingContract.
extern const std::vector<TypedDataField> EIP3009DomainTypes;
// The whole type map of an EIP-3009 authorization: "EIP712Domain"
// (EIP3009DomainTypes) and TransferWithAuthorization.
extern const TypedDataTypes EIP3009Types;

// The ABI of transferWithAuthorization with v, r, s (519 bytes of JSON text).
inline constexpr std::string_view TransferWithAuthorizationVRSABI =
    "[\n"
    "\t{\n"
    "\t\t\"name\": \"transferWithAuthorization\",\n"
    "\t\t\"inputs\": [\n"
    "\t\t\t{ \"name\": \"from\", \"type\": \"address\" },\n"
    "\t\t\t{ \"name\": \"to\", \"type\": \"address\" },\n"
    "\t\t\t{ \"name\": \"value\", \"type\": \"uint256\" },\n"
    "\t\t\t{ \"name\": \"validAfter\", \"type\": \"uint256\" },\n"
    "\t\t\t{ \"name\": \"validBefore\", \"type\": \"uint256\" },\n"
    "\t\t\t{ \"name\": \"nonce\", \"type\": \"bytes32\" },\n"
    "\t\t\t{ \"name\": \"v\", \"type\": \"uint8\" },\n"
    "\t\t\t{ \"name\": \"r\", \"type\": \"bytes32\" },\n"
    "\t\t\t{ \"name\": \"s\", \"type\": \"bytes32\" }\n"
    "\t\t],\n"
    "\t\t\"outputs\": [],\n"
    "\t\t\"stateMutability\": \"nonpayable\",\n"
    "\t\t\"type\": \"function\"\n"
    "\t}\n"
    "]";
inline constexpr std::string_view TransferWithAuthorizationABI = TransferWithAuthorizationVRSABI;

}  // namespace ruvo::evm
