/*
 * Checks the fixed data that the EVM mechanism is built on. It covers network lookups by key, by
 * alias or by "eip155:" chain id, and the default asset of each network. It also covers asset
 * lookups by address or by falling back to that default, the EIP-712 type lists for Permit2 and
 * EIP-3009, and the transferWithAuthorization ABI text and ERC-6492 suffix. Last, it checks the
 * JSON maps that payload records turn into. Each test reads constants or calls lookups on its own,
 * so the tests need no order.
 */
#include "ruvo/mechanisms/evm/constants.h"

#include <gtest/gtest.h>

#include "ruvo/mechanisms/evm/erc6492.h"
#include "ruvo/mechanisms/evm/types.h"
#include "vane/json/value.h"
#include "vane/settings.h"

namespace ruvo::evm {
namespace {

// Chain ids are held as text in settings, so the CAIP-2 names are built by joining them to
// "eip155:".
const std::string kTovo = std::string("eip155:") + vane::settings::kChainIdTovo;
const std::string kTovoSepolia = std::string("eip155:") + vane::settings::kChainIdTovoSepolia;
// The mixed-case form of the megaeth default asset address; the lookups below compare it with its
// lower-case form.
const char* const kMegaUsd = "0xFAfDdbb3FC7688494971a79cc65DCa3EF82079E7";

// The rows show that the part after "eip155:" is read as a decimal integer. Leading zeros and a
// '+' are dropped and a '-' is kept, so "eip155:007" gives "7" and "eip155:-5" gives "-5". Keys
// and aliases are matched exactly, so "Tovo" and " tovo" fail.
TEST(Networks, LookupsResolveKeysAliasesAndChainIdText) {
  const std::pair<std::string, std::string> cases[] = {
      {"tovo", vane::settings::kChainIdTovo},
      {"tovo-mainnet", vane::settings::kChainIdTovo},
      {kTovo, vane::settings::kChainIdTovo},
      {"tovo-sepolia", vane::settings::kChainIdTovoSepolia},
      {kTovoSepolia, vane::settings::kChainIdTovoSepolia},
      {"megaeth", "4326"},
      {"eip155:4326", "4326"},
      {"eip155:10", "10"},
      {"eip155:007", "7"},
      {"eip155:+3", "3"},
      {"eip155:-5", "-5"},
      {"eip155:0", "0"},
  };
  for (const auto& [network, id] : cases) {
    // get_str gives the chain id as decimal text, so both lookups can be compared with the same
    // string.
    EXPECT_EQ(GetEvmChainId(network).value().get_str(), id) << network;
    EXPECT_EQ(GetNetworkConfig(network).value().ChainID.get_str(), id) << network;
  }
  // Rejected inputs: keys in the wrong case, blanks anywhere, a hex or underscored or fractional
  // id, an empty id, an upper-case prefix, and names that are not in the table.
  for (const char* network : {"Tovo", "TOVO-SEPOLIA", "eip155:", "eip155: 1", "eip155:1 ", "eip155:0x10", "eip155:1_0",
                              "EIP155:1", "eip155:1.0", "", " tovo", "base"}) {
    // The two lookups report the same bad input differently: GetEvmChainId calls it unsupported,
    // while GetNetworkConfig reports a format error naming the expected eip155:CHAIN_ID shape.
    EXPECT_EQ(GetEvmChainId(network).error().Text(), std::string("unsupported network: ") + network);
    EXPECT_EQ(GetNetworkConfig(network).error().Text(),
              std::string("invalid network format: ") + network + " (expected eip155:CHAIN_ID)");
  }
}

TEST(Networks, TableRows) {
  // "tovo-mainnet" is an alias: it resolves here, but it is not a key of NetworkConfigs, which
  // holds 6 rows.
  AssetInfo tovo = GetNetworkConfig("tovo-mainnet").value().DefaultAsset;
  EXPECT_EQ(tovo, (AssetInfo{vane::settings::kAssetAddressTovo, "USD Coin", "2", 6}));
  EXPECT_EQ(GetNetworkConfig(kTovoSepolia).value().DefaultAsset,
            (AssetInfo{vane::settings::kAssetAddressTovoSepolia, "USDC", "2", 6}));
  EXPECT_EQ(GetNetworkConfig("megaeth").value().DefaultAsset, (AssetInfo{kMegaUsd, "MegaUSD", "1", 18}));
  // A well-formed chain id that has no row gives an empty AssetInfo, not an error.
  EXPECT_EQ(GetNetworkConfig("eip155:10").value().DefaultAsset, AssetInfo{});
  EXPECT_EQ(NetworkConfigs.size(), 6u);
  EXPECT_FALSE(NetworkConfigs.contains("tovo-mainnet"));
  // The numeric constant agrees with the "4326" that "megaeth" resolves to above.
  EXPECT_EQ(ChainIDMegaETH, 4326);
}

// The asset address is matched without regard to case, with or without "0x". An empty asset or a
// symbol falls back to the network's default. An address with no row gives "Unknown Token",
// version "1", 18 decimals and the address in lower case, even on an unknown network.
TEST(Networks, GetAssetInfo) {
  const AssetInfo megaUsd{kMegaUsd, "MegaUSD", "1", 18};
  const std::string lowerMega = "0xfafddbb3fc7688494971a79cc65dca3ef82079e7";
  const std::string other = "0x00000000000000000000000000000000000000Ab";
  const AssetInfo unknown{"0x00000000000000000000000000000000000000ab", "Unknown Token", "1", 18};
  const std::string noDefault =
      "no default asset configured for network eip155:10; specify an explicit asset address or register a money parser";
  struct Case {
    std::string network, asset;
    std::variant<AssetInfo, std::string> want;
  };
  const Case cases[] = {
      {"megaeth", lowerMega, megaUsd},
      {"megaeth", lowerMega.substr(2), megaUsd},
      {"eip155:4326", "USDC", megaUsd},  // a symbol is never compared
      {"megaeth", "", megaUsd},
      {"megaeth", other, unknown},
      {"eip155:10", other, unknown},
      {"not-a-network", other, unknown},  // the network's error is dropped for an address
      {"eip155:10", "USDC", noDefault},
      {"eip155:10", "0X" + lowerMega.substr(2),
       "no default asset configured for network eip155:10; specify an "
       "explicit asset address or register a money parser"},
      {"megaeth", "0X" + lowerMega.substr(2), megaUsd},
      {"not-a-network", "USDC", "invalid network format: not-a-network (expected eip155:CHAIN_ID)"},
  };
  for (const Case& c : cases) {
    auto got = GetAssetInfo(c.network, c.asset);
    // Each case expects either a record or an exact error text; the variant picks which branch
    // checks it.
    if (auto* want = std::get_if<AssetInfo>(&c.want)) {
      ASSERT_TRUE(got) << c.network << " " << c.asset << ": " << got.error().Text();
      EXPECT_EQ(*got, *want) << c.network << " " << c.asset;
    } else {
      ASSERT_FALSE(got) << c.network << " " << c.asset;
      EXPECT_EQ(got.error().Text(), std::get<std::string>(c.want));
    }
  }
  // A normalized address finds the tovo row, whose name is "USD Coin".
  EXPECT_EQ(GetAssetInfo("tovo", NormalizeAddress(vane::settings::kAssetAddressTovo)).value().Name, "USD Coin");
}

TEST(TypeLists, Permit2TypesEncodeAsExpected) {
  // The returned map is this test's own copy, so erasing from it below leaves the shared lists
  // untouched.
  TypedDataTypes types = GetPermit2EIP712Types();
  // EncodeType lists the main type first and then the referenced types, as the expected string
  // shows.
  EXPECT_EQ(vane::eip712::EncodeType(types, "PermitWitnessTransferFrom").value(),
            "PermitWitnessTransferFrom(TokenPermissions permitted,address spender,uint256 nonce,uint256 deadline,"
            "Witness witness)TokenPermissions(address token,uint256 amount)Witness(address to,uint256 validAfter,"
            "bytes extra)");
  // The Permit2 domain has no version field, unlike the EIP-3009 domain below.
  EXPECT_EQ(vane::eip712::EncodeType(types, "EIP712Domain").value(),
            "EIP712Domain(string name,uint256 chainId,address verifyingContract)");
  types.erase("Witness");  // a new map each call: the shared lists stay as they are
  EXPECT_EQ(GetPermit2EIP712Types().size(), 4u);
  EXPECT_EQ(Permit2WitnessTypes.size(), 3u);
}

// The type strings of EIP-3009 and of a token's EIP-712 domain, as the tokens define them.
TEST(TypeLists, EIP3009TypesEncodeAsExpected) {
  EXPECT_EQ(vane::eip712::EncodeType(EIP3009Types, "TransferWithAuthorization").value(),
            "TransferWithAuthorization(address from,address to,uint256 value,uint256 validAfter,"
            "uint256 validBefore,bytes32 nonce)");
  EXPECT_EQ(vane::eip712::EncodeType(EIP3009Types, "EIP712Domain").value(),
            "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)");
  EXPECT_EQ(EIP3009Types.size(), 2u);
}

TEST(PackageData, AbiAndErc6492Suffix) {
  // The ABI text is exactly 519 characters. Both names point at the same storage, so they cannot
  // drift apart.
  EXPECT_EQ(TransferWithAuthorizationVRSABI.size(), 519u);
  EXPECT_EQ(TransferWithAuthorizationABI.data(), TransferWithAuthorizationVRSABI.data());
  auto abi = vane::json::Value::parse(TransferWithAuthorizationVRSABI);
  ASSERT_EQ(abi.size(), 1u);
  EXPECT_EQ(abi[0]["name"], "transferWithAuthorization");
  EXPECT_EQ(abi[0]["inputs"].size(), 9u);
  EXPECT_EQ(abi[0]["inputs"][6], (vane::json::Value{{"name", "v"}, {"type", "uint8"}}));
  EXPECT_EQ(abi[0]["outputs"], vane::json::Value::array());
  EXPECT_EQ(abi[0]["stateMutability"], "nonpayable");
  // The text has no runs of two spaces, so any indentation in it is made of tabs.
  EXPECT_EQ(TransferWithAuthorizationVRSABI.find("  "), std::string_view::npos);  // tabs indent

  // The suffix alternates 0x64 and 0x92 over its whole length, starting with 0x64.
  for (size_t i = 0; i < erc6492MagicBytes.size(); ++i) EXPECT_EQ(erc6492MagicBytes[i], i % 2 == 0 ? 0x64 : 0x92);
}

// Both forms give the same object; the lvalue form leaves the record as it was.
TEST(PayloadMaps, HoldEveryTextUnderItsKeyInBothForms) {
  // The records are built by position: signature first, then from, to, value, validAfter,
  // validBefore and nonce.
  const ExactEIP3009Payload eip3009{"0x5151", {"0xa1", "0xb2", "10000", "1700000000", "1700003600", "0x4e"}};
  const vane::json::Value eip3009Map = {{"authorization",
                                         {{"from", "0xa1"},
                                          {"to", "0xb2"},
                                          {"value", "10000"},
                                          {"validAfter", "1700000000"},
                                          {"validBefore", "1700003600"},
                                          {"nonce", "0x4e"}}},
                                        {"signature", "0x5151"}};
  const ExactPermit2Payload permit2{
      "0x5252", {"0xa1", {"0xc3", "10000"}, "0xd4", "77", "1700000060", {"0xb2", "1699999400", "0x"}}};
  const vane::json::Value permit2Map = {
      {"signature", "0x5252"},
      {"permit2Authorization",
       {{"from", "0xa1"},
        {"permitted", {{"token", "0xc3"}, {"amount", "10000"}}},
        {"spender", "0xd4"},
        {"nonce", "77"},
        {"deadline", "1700000060"},
        {"witness", {{"to", "0xb2"}, {"validAfter", "1699999400"}, {"extra", "0x"}}}}}};

  EXPECT_EQ(eip3009.ToMap(), eip3009Map);
  EXPECT_EQ(ExactEIP3009Payload(eip3009).ToMap(), eip3009Map);
  EXPECT_EQ(eip3009.Authorization.Nonce, "0x4e");
  EXPECT_EQ(permit2.ToMap(), permit2Map);
  EXPECT_EQ(ExactPermit2Payload(permit2).ToMap(), permit2Map);
  EXPECT_EQ(permit2.Authorization.Witness.To, "0xb2");
  const vane::json::Value unsigned3009 = {{"authorization", eip3009Map["authorization"]}};
  // An empty signature leaves the "signature" key out of the map instead of writing "".
  EXPECT_EQ((ExactEIP3009Payload{"", eip3009.Authorization}.ToMap()), unsigned3009);
}

TEST(Permit2, FixedAddresses) {
  // Permit2 has one fixed address written here as a literal, while the proxy address comes from
  // settings.
  EXPECT_EQ(Permit2Address, "0x000000000022D473030F116dDEE9F6B43aC78BA3");
  EXPECT_EQ(Permit2ProxyAddress, vane::settings::kPermit2ProxyAddress);
}

}  // namespace
}  // namespace ruvo::evm
