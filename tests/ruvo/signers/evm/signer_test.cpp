/*
 * Checks the client EVM signer built from a raw private key. It covers the EIP-712 Mail example's
 * known signature, which key spellings are accepted and the exact error for each rejected one, and
 * how a missing EIP712Domain list is filled in without changing the caller's types. It also covers
 * which domain and message faults are reported and in what order, and that signing is
 * deterministic, ignores the context, and gives 65 bytes that recover to the signer's address.
 * Keys, Mail data and recoverAddress come from the shared fixture.
 */
#include "ruvo/signers/evm/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/ruvo/signers/evm/signer_fixture.h"
#include "vane/eip712/keccak.h"
#include "vane/json/value.h"

namespace ruvo::evm {
namespace {

TEST(ClientSigner, MailExampleSignature) {
  auto signer = signerFor(kCowKey);
  // This is also the Mail message's `from` wallet, so the key and the sender agree.
  EXPECT_EQ(signer->Address(), "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826");
  auto signature = signer->SignTypedData(vane::Context::Background(), kMailDomain, kMailTypes, "Mail", kMail);
  ASSERT_TRUE(signature) << signature.error().Text();
  // The literal is r and s followed by the recovery byte, 130 hex digits in all; any change in
  // hashing or signing alters it.
  EXPECT_EQ(BytesToHex(*signature),
            "0x4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d"
            "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b915621c");
}

// A key is accepted bare or with a lowercase 0x, in either letter case. Every form gives the same
// checksummed address, and the address is stable across calls.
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
  // The causes show the order of the checks. Hex text comes first: the 65-character " " + key
  // reports non-hex, not an odd count. Digit parity comes next: 63 digits report odd, not length.
  // Then come the 32-byte length, zero, and the group-order bound.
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
  // Each rejection carries the full text under the "invalid private key: " prefix, with the bare
  // reason as its Cause().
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

// With EIP712Domain left out, the signature must equal the one made with the explicit four-member
// list. The caller's map must also come back with no entry added.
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

// Under the EIP712DomainTypes list, an empty Version counts as absent and signing succeeds;
// setting Version makes the domain hash fail.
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
  // An empty name or version reads as missing, as a nullopt chain id does. A chain id of -1, or of
  // 2^256 (one past the uint256 maximum), is out of range. An all-default domain fails under the
  // struct prefix rather than the domain one.
  const Case domainFaults[] = {
      {"empty name",
       {"", "1", mpz_class(1), kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.name: missing"},
      {"empty version",
       {"Ether Mail", "", mpz_class(1), kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.version: missing"},
      {"no chain id",
       {"Ether Mail", "1", std::nullopt, kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.chainId: missing"},
      {"negative chain id",
       {"Ether Mail", "1", mpz_class(-1), kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.chainId: integer out of range for uint256"},
      {"wide chain id",
       {"Ether Mail", "1", mpz_class(1) << 256, kMailDomain.VerifyingContract},
       "failed to hash domain: EIP712Domain.chainId: integer out of range for uint256"},
      {"bad contract",
       {"Ether Mail", "1", mpz_class(1), "0x1234"},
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
  // the field path.
  TypedDataTypes unsound = kMailTypes;
  unsound["Mail"].push_back({"cc", "Persona"});
  EXPECT_EQ(signer->SignTypedData({}, kMailDomain, unsound, "Mail", kMail).error().Text(),
            "failed to hash struct: Mail.cc: unknown type Persona");
}

// An already expired context still signs and gives the same bytes as an empty one. So the context
// is not consulted, and two calls on one input agree.
TEST(ClientSigner, DeterministicRecoverableAndBlindToTheContext) {
  auto signer = signerFor(kJudgeKey);
  auto expired = vane::Context::WithTimeout(-std::chrono::seconds(1));
  auto a = signer->SignTypedData(expired, kMailDomain, kMailTypes, "Mail", kMail);
  auto b = signer->SignTypedData({}, kMailDomain, kMailTypes, "Mail", kMail);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  ASSERT_EQ(a->size(), 65u);
  EXPECT_TRUE((*a)[64] == 27 || (*a)[64] == 28);
  // Spells out the same four-member list the signer uses by default, so the digest can be rebuilt
  // and the signature recovered.
  TypedDataTypes types = kMailTypes;
  types["EIP712Domain"] = {
      {"name", "string"}, {"version", "string"}, {"chainId", "uint256"}, {"verifyingContract", "address"}};
  vane::eip712::Hash digest = vane::eip712::Digest(
      vane::eip712::HashStruct(types, "EIP712Domain", vane::eip712::DomainStruct(kMailDomain)).value(),
      vane::eip712::HashStruct(types, "Mail", kMail).value());
  EXPECT_EQ(recoverAddress(digest, *a), signer->Address());
}

}  // namespace
}  // namespace ruvo::evm
