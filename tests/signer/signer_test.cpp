/*
 * Tests the client EVM signer made from a raw private key, against fixed vectors and against
 * signatures viem makes through a Node judge script. Shared pieces sit at the top: two keys, the
 * EIP-712 Mail types, domain and message, signerFor, and recoverAddress, which uses libsecp256k1
 * to get back the address behind a signature. The judge test converts the judge's JSON with
 * valueFromJson, rebuilds each digest, and requires equal digest and signature bytes. The
 * remaining tests cover key parsing errors, the default domain list, domain and message faults,
 * and determinism.
 */
#include "ruvo/signers/evm/client.h"

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <chrono>

#include "ruvo/mechanisms/evm/constants.h"
#include "tests/evm/node_judge.h"
#include "vane/eip712/keccak.h"
#include "vane/json/value.h"

namespace ruvo::evm {
namespace {

// keccak256("cow"): the key of the EIP-712 "Mail" example.
constexpr std::string_view kCowKey = "c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4";
// Hardhat's first test account, also used by the Node judge.
constexpr std::string_view kJudgeKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// The key tests use this as the smallest rejected key at the top of the range. Its last hex digit
// is 1, so replacing that digit with 0 gives the largest accepted key.
constexpr std::string_view kGroupOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// A rejected key records a non-fatal failure with its error text; the tests pass only kCowKey or
// kJudgeKey.
std::shared_ptr<ClientEvmSigner> signerFor(std::string_view key) {
  auto signer = NewClientSignerFromPrivateKey(key);
  EXPECT_TRUE(signer) << signer.error().Text();
  return *signer;
}

// There is no EIP712Domain entry here, so signing with these types depends on the signer supplying
// its default domain list.
const TypedDataTypes kMailTypes = {
    {"Person", {{"name", "string"}, {"wallet", "address"}}},
    {"Mail", {{"from", "Person"}, {"to", "Person"}, {"contents", "string"}}},
};
const TypedDataDomain kMailDomain{"Ether Mail", "1", mpz_class(1), "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"};
const TypedDataMessage kMail = {
    {"from", TypedDataMessage{{"name", "Cow"}, {"wallet", "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"}}},
    {"to", TypedDataMessage{{"name", "Bob"}, {"wallet", "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"}}},
    {"contents", "Hello, Bob!"},
};

// The address that signed `digest`, recovered with libsecp256k1.
std::string recoverAddress(const vane::eip712::Hash& digest, const Bytes& signature) {
  // Expects 65 bytes of r, s and then v; v of 27 or 28 maps to recovery id 0 or 1. A v below 27 is
  // rejected before subtracting, so the parser never gets a negative id. Failures return text, so
  // a mismatching EXPECT_EQ shows the reason.
  const secp256k1_context* ctx = secp256k1_context_static;
  secp256k1_ecdsa_recoverable_signature sig;
  if (signature.size() != 65 || signature[64] < 27 ||
      !secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, signature.data(), signature[64] - 27)) {
    return "unparsable signature";
  }
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(ctx, &pub, &sig, digest.data())) return "unrecoverable signature";
  uint8_t point[65];
  size_t size = sizeof point;
  // The serialized point is a prefix byte followed by the 64 bytes of X and Y. The address is the
  // last 20 bytes of their Keccak-256, checksummed to match Address().
  secp256k1_ec_pubkey_serialize(ctx, point, &size, &pub, SECP256K1_EC_UNCOMPRESSED);
  vane::eip712::Hash h = vane::eip712::Keccak256(std::span<const uint8_t>(point + 1, 64));
  std::array<uint8_t, 20> address;
  std::copy(h.end() - 20, h.end(), address.begin());
  return ChecksumAddress(address);
}

TEST(ClientSigner, MailExampleSignature) {
  auto signer = signerFor(kCowKey);
  // This address is also the Mail example's `from` wallet.
  EXPECT_EQ(signer->Address(), "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826");
  auto signature = signer->SignTypedData(vane::Context::Background(), kMailDomain, kMailTypes, "Mail", kMail);
  ASSERT_TRUE(signature) << signature.error().Text();
  // The literal is r and s followed by the recovery byte, 130 hex digits in total.
  EXPECT_EQ(BytesToHex(*signature),
            "0x4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d"
            "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b915621c");
}

// Typed data as the judge prints it: integers as decimal text, bytes as hex.
TypedDataValue valueFromJson(const TypedDataTypes& types, const std::string& type, const vane::json::Value& v) {
  // A type found in `types` is rebuilt field by field through recursion, so extra JSON keys are
  // ignored and a missing one makes at() fail. Any uint/int width comes from decimal text and any
  // bytes type from hex; every other type is kept as text.
  if (auto t = types.find(type); t != types.end()) {
    TypedDataMessage out;
    for (const TypedDataField& f : t->second) out.emplace(f.Name, valueFromJson(types, f.Type, v.at(f.Name)));
    return out;
  }
  if (type.starts_with("uint") || type.starts_with("int")) return mpz_class(v.get<std::string>(), 10);
  if (type.starts_with("bytes")) return HexToBytes(v.get<std::string>()).value();
  return v.get<std::string>();
}

TEST(ClientSigner, AgreesWithViemByteForByte) {
  vane::json::Value judged = vane::testing::RunNodeJudge("judge-typed-data.mjs");
  auto signer = signerFor(kJudgeKey);
  EXPECT_EQ(signer->Address(), judged.at("address").get<std::string>());
  // Requiring at least six cases means an empty or cut-short judge output cannot pass by looping
  // over nothing.
  ASSERT_GE(judged.at("cases").size(), 6u);
  for (const auto& c : judged.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto& td = c.at("typedData");
    TypedDataTypes types;
    for (const auto& [name, fields] : td.at("types").items()) {
      for (const auto& f : fields) types[name].push_back({f.at("name"), f.at("type")});
    }
    // Domain members the judge leaves out stay as empty strings, and chainId stays unset when
    // absent.
    TypedDataDomain domain;
    const auto& d = td.at("domain");
    domain.Name = d.value("name", "");
    domain.Version = d.value("version", "");
    if (d.contains("chainId")) domain.ChainID = mpz_class(d.at("chainId").get<std::string>(), 10);
    domain.VerifyingContract = d.value("verifyingContract", "");
    std::string primary = td.at("primaryType");
    TypedDataMessage message = std::get<TypedDataMessage>(valueFromJson(types, primary, td.at("message")));

    // Checking the independently rebuilt digest before signing tells a hashing mismatch apart from
    // a signing one. Recovery then ties the signature to this digest and the signer's address.
    vane::eip712::Hash digest = vane::eip712::Digest(vane::eip712::HashStruct(types, "EIP712Domain", vane::eip712::DomainStruct(domain)).value(),
                                         vane::eip712::HashStruct(types, primary, message).value());
    EXPECT_EQ(BytesToHex(digest), c.at("digest").get<std::string>());
    auto signature = signer->SignTypedData(vane::Context::Background(), domain, types, primary, message);
    ASSERT_TRUE(signature) << signature.error().Text();
    EXPECT_EQ(BytesToHex(*signature), c.at("signature").get<std::string>());
    EXPECT_EQ(recoverAddress(digest, *signature), signer->Address());
  }
}

// A key is accepted bare or with lowercase 0x, in either letter case. All four forms give the same
// address, and repeated Address() calls agree.
TEST(ClientSigner, KeyForms) {
  const std::string key(kCowKey);
  std::string upper = key;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::string address = "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826";
  for (const std::string& form : {key, "0x" + key, upper, "0x" + upper}) {
    auto signer = NewClientSignerFromPrivateKey(form);
    ASSERT_TRUE(signer) << signer.error().Text();
    EXPECT_EQ((*signer)->Address(), address);
    EXPECT_EQ((*signer)->Address(), (*signer)->Address());
  }
  // Check order, as these causes show: hex text first, since " " + key has 65 characters yet
  // reports non-hex. Then parity, since 63 digits report odd, not length. Then the 32-byte length,
  // then zero, then the group-order bound.
  const std::pair<std::string, const char*> bad[] = {
      {"0X" + key, "key is not hexadecimal text"},
      {"0x0x" + key, "key is not hexadecimal text"},
      {" " + key, "key is not hexadecimal text"},
      {key + " ", "key is not hexadecimal text"},
      {key.substr(0, 63) + "g", "key is not hexadecimal text"},
      {key.substr(0, 62), "key must be 32 bytes (64 hex digits)"},
      {key.substr(0, 63), "key has an odd number of hex digits"},
      {key + "0", "key has an odd number of hex digits"},
      {key + "00", "key must be 32 bytes (64 hex digits)"},
      {"", "key must be 32 bytes (64 hex digits)"},
      {std::string(64, '0'), "key is zero"},
      {std::string(kGroupOrder), "key is not below the secp256k1 group order"},
      {std::string(64, 'f'), "key is not below the secp256k1 group order"},
  };
  // The full text prefixes "invalid private key: " to the reason, and Cause() holds the bare
  // reason alone.
  for (const auto& [text, cause] : bad) {
    auto signer = NewClientSignerFromPrivateKey(text);
    ASSERT_FALSE(signer) << text;
    EXPECT_EQ(signer.error().Text(), std::string("invalid private key: ") + cause);
    ASSERT_NE(signer.error().Cause(), nullptr);
    EXPECT_EQ(signer.error().Cause()->Text(), cause);
  }
  // n - 1 is the largest valid key.
  EXPECT_TRUE(NewClientSignerFromPrivateKey(std::string(kGroupOrder.substr(0, 63)) + "0"));
}

// Omitting EIP712Domain must sign byte for byte like the explicit four-member list, and must leave
// the caller's map without an added entry.
TEST(ClientSigner, DefaultDomainListOnlyWhenAbsentAndCallersTypesUntouched) {
  auto signer = signerFor(kCowKey);
  const TypedDataTypes before = kMailTypes;
  TypedDataTypes explicitTypes = kMailTypes;
  explicitTypes["EIP712Domain"] = {
      {"name", "string"}, {"version", "string"}, {"chainId", "uint256"}, {"verifyingContract", "address"}};
  auto implicit = signer->SignTypedData({}, kMailDomain, kMailTypes, "Mail", kMail);
  auto given = signer->SignTypedData({}, kMailDomain, explicitTypes, "Mail", kMail);
  ASSERT_TRUE(implicit && given);
  EXPECT_EQ(*implicit, *given);
  EXPECT_EQ(kMailTypes, before);
  EXPECT_FALSE(kMailTypes.contains("EIP712Domain"));

  // A given list is used as it is, even an empty one: then no domain member may be set.
  TypedDataTypes emptyDomain = kMailTypes;
  emptyDomain["EIP712Domain"] = {};
  EXPECT_EQ(signer->SignTypedData({}, kMailDomain, emptyDomain, "Mail", kMail).error().Text(),
            "failed to hash domain: EIP712Domain.chainId: not a member of the type");
}

// Under EIP712DomainTypes, an empty Version is treated as absent and signing works; a set Version
// makes the domain hash fail.
TEST(ClientSigner, Permit2DomainHasNoVersion) {
  auto signer = signerFor(kCowKey);
  TypedDataTypes types = kMailTypes;
  types["EIP712Domain"] = EIP712DomainTypes;
  TypedDataDomain domain{"Permit2", "", mpz_class(68101), std::string(Permit2Address)};
  EXPECT_TRUE(signer->SignTypedData({}, domain, types, "Mail", kMail));
  domain.Version = "1";
  auto withVersion = signer->SignTypedData({}, domain, types, "Mail", kMail);
  ASSERT_FALSE(withVersion);
  EXPECT_TRUE(withVersion.error().Text().starts_with("failed to hash domain: ")) << withVersion.error().Text();
}

TEST(ClientSigner, DomainAndMessageFaults) {
  auto signer = signerFor(kCowKey);
  struct Case {
    const char* what;
    TypedDataDomain domain;
    const char* error;
  };
  // An empty name or version is "missing", like a nullopt chain id. A chain id of -1, or of 2^256
  // (one past the uint256 maximum), is out of range. An all-default domain fails under the struct
  // prefix instead of the domain one.
  const Case domainFaults[] = {
      {"empty name", {"", "1", mpz_class(1), kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.name: missing"},
      {"empty version", {"Ether Mail", "", mpz_class(1), kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.version: missing"},
      {"no chain id", {"Ether Mail", "1", std::nullopt, kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.chainId: missing"},
      {"negative chain id", {"Ether Mail", "1", mpz_class(-1), kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.chainId: integer out of range for uint256"},
      {"wide chain id", {"Ether Mail", "1", mpz_class(1) << 256, kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.chainId: integer out of range for uint256"},
      {"bad contract", {"Ether Mail", "1", mpz_class(1), "0x1234"},
       "failed to hash domain: EIP712Domain.verifyingContract: address is not 40 hex digits"},
      {"nothing set", {}, "failed to hash struct: domain has no member set"},
  };
  for (const Case& c : domainFaults) {
    auto got = signer->SignTypedData({}, c.domain, kMailTypes, "Mail", kMail);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Text(), c.error) << c.what;
  }

  // The message is hashed first: with faults in both, only the message's is reported.
  TypedDataMessage noContents = kMail;
  noContents.erase("contents");
  auto both = signer->SignTypedData({}, domainFaults[0].domain, kMailTypes, "Mail", noContents);
  EXPECT_EQ(both.error().Text(), "failed to hash struct: Mail.contents: missing");
  // A field whose type is neither declared nor built in fails the struct hash, and the error names
  // the field.
  TypedDataTypes unsound = kMailTypes;
  unsound["Mail"].push_back({"cc", "Persona"});
  EXPECT_EQ(signer->SignTypedData({}, kMailDomain, unsound, "Mail", kMail).error().Text(),
            "failed to hash struct: Mail.cc: unknown type Persona");
}

// A context that has already expired signs and matches the empty-context result, showing that
// signing is deterministic and does not consult the context.
TEST(ClientSigner, DeterministicRecoverableAndBlindToTheContext) {
  auto signer = signerFor(kJudgeKey);
  auto expired = vane::Context::WithTimeout(-std::chrono::seconds(1));
  auto a = signer->SignTypedData(expired, kMailDomain, kMailTypes, "Mail", kMail);
  auto b = signer->SignTypedData({}, kMailDomain, kMailTypes, "Mail", kMail);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  ASSERT_EQ(a->size(), 65u);
  EXPECT_TRUE((*a)[64] == 27 || (*a)[64] == 28);
  // This repeats the signer's default domain list so the digest can be rebuilt for recovery.
  TypedDataTypes types = kMailTypes;
  types["EIP712Domain"] = {
      {"name", "string"}, {"version", "string"}, {"chainId", "uint256"}, {"verifyingContract", "address"}};
  vane::eip712::Hash digest = vane::eip712::Digest(vane::eip712::HashStruct(types, "EIP712Domain", vane::eip712::DomainStruct(kMailDomain)).value(),
                                       vane::eip712::HashStruct(types, "Mail", kMail).value());
  EXPECT_EQ(recoverAddress(digest, *a), signer->Address());
}

}  // namespace
}  // namespace ruvo::evm
