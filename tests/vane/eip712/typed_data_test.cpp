/*
 * Tests EIP-712 typed-data hashing. EncodeType writes a type followed by the types it references.
 * TypeHash and HashStruct hash these with Keccak-256, EncodeData packs each member into a 32-byte
 * word, and Digest combines a domain hash with a message hash. The Mail types, domain and message
 * give known vectors. The other tests cover type ordering, value ranges, member checks, Validate,
 * DomainStruct and DomainSeparator's memory of domains. Errors are compared by their full text,
 * which names the type and member at fault.
 */
#include "vane/eip712/typed_data.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vane::eip712 {
namespace {

// Lowercase hex with a 0x prefix, high half first, so {0x0a, 0xff} gives "0x0aff".
std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "0x";
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// For example, pow2(256) is one past the largest uint256.
mpz_class pow2(unsigned bits) { return mpz_class(1) << bits; }

// The "Mail" example that comes with EIP-712.
const Types kMailTypes = {
    {"EIP712Domain",
     {{"name", "string"}, {"version", "string"}, {"chainId", "uint256"}, {"verifyingContract", "address"}}},
    {"Person", {{"name", "string"}, {"wallet", "address"}}},
    {"Mail", {{"from", "Person"}, {"to", "Person"}, {"contents", "string"}}},
};
// Positional fields: name, version, chain id, verifying contract.
const Domain kMailDomain{"Ether Mail", "1", mpz_class(1), "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"};
const Struct kMail = {
    {"from", Struct{{"name", "Cow"}, {"wallet", "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"}}},
    {"to", Struct{{"name", "Bob"}, {"wallet", "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"}}},
    {"contents", "Hello, Bob!"},
};

// The hash of empty input tells Keccak-256 apart from the standardized SHA3-256, whose padding
// differs.
TEST(Keccak, IsEthereumsKeccakNotSha3) {
  EXPECT_EQ(hex(Keccak256(std::string_view())), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(TypedData, MailExampleVectors) {
  EXPECT_EQ(EncodeType(kMailTypes, "Mail").value(),
            "Mail(Person from,Person to,string contents)Person(string name,address wallet)");
  EXPECT_EQ(hex(TypeHash(kMailTypes, "Mail").value()),
            "0xa0cedeb2dc280ba39b857546d74f5549c3a1d7bdc2dd96bf881f76108e23dac2");
  Hash message = HashStruct(kMailTypes, "Mail", kMail).value();
  EXPECT_EQ(hex(message), "0xc52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
  Hash domain = HashStruct(kMailTypes, "EIP712Domain", DomainStruct(kMailDomain)).value();
  EXPECT_EQ(hex(domain), "0xf2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
  EXPECT_EQ(hex(Digest(domain, message)), "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
  EXPECT_TRUE(Validate(kMailTypes, kMailDomain));
}

// The primary type comes first, keeping its members' order. Then each type reachable from it
// appears once, sorted by name, even across the Zed-to-Root cycle. Unused is left out.
TEST(TypedData, ReferencedTypesAreSortedByNameAndListedOnce) {
  Types types = {
      {"Root", {{"z", "Zed"}, {"b", "Beta"}, {"again", "Zed"}}},
      {"Zed", {{"alpha", "Alpha"}, {"back", "Root"}}},
      {"Beta", {{"n", "uint8"}}},
      {"Alpha", {{"s", "string"}}},
      {"Unused", {{"x", "bool"}}},
  };
  EXPECT_EQ(EncodeType(types, "Root").value(),
            "Root(Zed z,Beta b,Zed again)Alpha(string s)Beta(uint8 n)Zed(Alpha alpha,Root back)");
  EXPECT_EQ(EncodeType(types, "Nope").error().Text(), "unknown type Nope");
}

// Each member takes one 32-byte word, so six members give 192 bytes. An upper-case 0X prefix and
// upper-case digits are accepted for the address.
TEST(TypedData, EncodesAtomicValues) {
  Types types = {
      {"T", {{"u", "uint256"}, {"i", "int8"}, {"a", "address"}, {"f", "bool"}, {"b4", "bytes4"}, {"b", "bytes"}}}};
  Struct data = {{"u", pow2(256) - 1}, {"i", mpz_class(-1)},      {"a", "0X00000000000000000000000000000000000000AB"},
                 {"f", true},          {"b4", Bytes{1, 2, 3, 4}}, {"b", Bytes{}}};
  Bytes encoded = EncodeData(types, "T", data).value();
  ASSERT_EQ(encoded.size(), 6u * 32);
  std::string words = hex(encoded).substr(2);
  EXPECT_EQ(words.substr(0, 64), std::string(64, 'f'));                         // 2^256-1
  EXPECT_EQ(words.substr(64, 64), std::string(64, 'f'));                        // int8 -1, two's complement
  EXPECT_EQ(words.substr(128, 64), std::string(62, '0') + "ab");                // address, left-padded
  EXPECT_EQ(words.substr(192, 64), std::string(63, '0') + "1");                 // true
  EXPECT_EQ(words.substr(256, 64), "01020304" + std::string(56, '0'));          // bytes4, right-padded
  EXPECT_EQ("0x" + words.substr(320, 64), hex(Keccak256(std::string_view())));  // empty bytes: keccak("")
}

// The error is reported under the struct that holds the bad member, so the last case fails as S.v,
// not P.v. int8 spans -128 to 127. An address needs exactly 40 hex digits after at most one 0x.
TEST(TypedData, RejectsValuesOfTheWrongFormOrRange) {
  Types types = {{"T", {{"v", "uint256"}}}, {"A", {{"v", "address"}}}, {"B", {{"v", "bytes32"}}},
                 {"I", {{"v", "int8"}}},    {"S", {{"v", "string"}}},  {"P", {{"v", "S"}}}};
  struct Case {
    const char* type;
    Value value;
    const char* error;
  };
  const Case cases[] = {
      {"T", mpz_class(-1), "T.v: integer out of range for uint256"},
      {"T", pow2(256), "T.v: integer out of range for uint256"},
      {"T", "1", "T.v: expected an integer for uint256"},
      {"I", mpz_class(128), "I.v: integer out of range for int8"},
      {"I", mpz_class(-129), "I.v: integer out of range for int8"},
      {"A", "0x" + std::string(39, 'a'), "A.v: address is not 40 hex digits"},
      {"A", std::string(40, 'g'), "A.v: address is not 40 hex digits"},
      {"A", "0x0x" + std::string(38, 'a'), "A.v: address is not 40 hex digits"},
      {"A", Bytes(20), "A.v: expected text for address"},
      {"B", Bytes(31), "B.v: expected exactly 32 bytes, got 31"},
      {"B", Bytes(33), "B.v: expected exactly 32 bytes, got 33"},
      {"S", mpz_class(1), "S.v: expected text for string"},
      {"P", "x", "P.v: expected an object for S"},
      {"P", Struct{{"v", mpz_class(1)}}, "S.v: expected text for string"},
  };
  for (const Case& c : cases) {
    auto h = HashStruct(types, c.type, Struct{{"v", c.value}});
    ASSERT_FALSE(h) << c.error;
    EXPECT_EQ(h.error().Text(), c.error);
  }
  // The boundaries pass: int8's least value, and 40 upper-case digits with no prefix.
  EXPECT_TRUE(HashStruct(types, "I", Struct{{"v", mpz_class(-128)}}));
  EXPECT_TRUE(HashStruct(types, "A", Struct{{"v", std::string(40, 'A')}}));
}

// A missing member fails, an unknown extra member fails, and a member missing from a nested struct
// is reported under the nested type.
TEST(TypedData, MissingAndExtraMembersFail) {
  Struct missing = kMail;
  missing.erase("contents");
  EXPECT_EQ(HashStruct(kMailTypes, "Mail", missing).error().Text(), "Mail.contents: missing");
  Struct extra = kMail;
  extra.emplace("cc", "Alice");
  EXPECT_EQ(HashStruct(kMailTypes, "Mail", extra).error().Text(), "Mail.cc: not a member of the type");
  Struct nested = kMail;
  std::get<Struct>(nested.at("to")).erase("wallet");
  EXPECT_EQ(HashStruct(kMailTypes, "Mail", nested).error().Text(), "Person.wallet: missing");
}

// uint7, bytes33 and array types are all refused as unknown. A chain id of 0 still counts as a set
// domain member.
TEST(TypedData, ValidateChecksTheTypeMapAndTheDomain) {
  struct Case {
    Types types;
    const char* error;
  };
  const Case cases[] = {
      {{{"", {{"a", "bool"}}}}, "type map has a type with an empty name"},
      {{{"T", {{"", "bool"}}}}, "type T: member 0 has an empty name"},
      {{{"T", {{"a", ""}}}}, "T.a: empty type"},
      {{{"T", {{"self", "T"}}}}, "T.self: refers to its own type"},
      {{{"T", {{"a", "uint7"}}}}, "T.a: unknown type uint7"},
      {{{"T", {{"a", "bytes33"}}}}, "T.a: unknown type bytes33"},
      {{{"T", {{"a", "uint256[]"}}}}, "T.a: unknown type uint256[]"},
      {{{"T", {{"a", "Missing"}}}}, "T.a: unknown type Missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(Validate(c.types, kMailDomain).error().Text(), c.error);
  EXPECT_EQ(Validate(kMailTypes, Domain{}).error().Text(), "domain has no member set");
  EXPECT_TRUE(Validate(kMailTypes, Domain{.ChainID = mpz_class(0)}));
}

TEST(TypedData, DomainStructHoldsOnlySetMembers) {
  // Empty strings count as unset, while a chain id counts whenever present. So this domain yields
  // only name and chainId.
  Struct s = DomainStruct(Domain{"Permit2", "", mpz_class(5), ""});
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.contains("name"));
  EXPECT_TRUE(s.contains("chainId"));
  EXPECT_TRUE(DomainStruct(Domain{}).empty());
}

// The separator is remembered per domain: whatever came before, it must be
// what HashStruct gives, error included, also when only the member list or a
// single value differs from a domain seen before.
TEST(TypedData, DomainSeparatorIsHashStructOfTheDomainWhateverCameBefore) {
  // Each variant differs from an earlier input in only its member list or one value, so a
  // separator remembered for the wrong input would differ from HashStruct.
  Types withoutVersion = kMailTypes;
  withoutVersion["EIP712Domain"] = {{"name", "string"}, {"chainId", "uint256"}, {"verifyingContract", "address"}};
  Types reordered = kMailTypes;
  reordered["EIP712Domain"] = {
      {"version", "string"}, {"name", "string"}, {"chainId", "uint256"}, {"verifyingContract", "address"}};
  Types structMember = kMailTypes;  // a member of a struct type: never remembered
  structMember["EIP712Domain"] = {{"name", "Person"}};
  Domain otherChain = kMailDomain;
  otherChain.ChainID = mpz_class(2);
  Domain noChain = kMailDomain;
  noChain.ChainID.reset();
  const Domain noVersion{"Ether Mail", "", mpz_class(1), "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"};
  // Earlier pairs come back after others, so each step is compared with a fresh HashStruct,
  // whether that succeeds or fails.
  const std::vector<std::pair<const Types*, const Domain*>> sequence = {
      {&kMailTypes, &kMailDomain},     {&reordered, &kMailDomain},    {&kMailTypes, &otherChain},
      {&withoutVersion, &kMailDomain}, {&withoutVersion, &noVersion}, {&kMailTypes, &noChain},
      {&structMember, &kMailDomain},   {&kMailTypes, &kMailDomain},   {&reordered, &kMailDomain},
      {&withoutVersion, &noVersion},   {&kMailTypes, &otherChain},    {&kMailTypes, &noVersion},
  };
  for (size_t i = 0; i < sequence.size(); ++i) {
    const auto& [types, domain] = sequence[i];
    auto expected = HashStruct(*types, "EIP712Domain", DomainStruct(*domain));
    auto got = DomainSeparator(*types, *domain);
    ASSERT_EQ(got.has_value(), expected.has_value()) << "step " << i;
    if (expected) EXPECT_EQ(hex(*got), hex(*expected)) << "step " << i;
    else EXPECT_EQ(got.error().Text(), expected.error().Text()) << "step " << i;
  }
  // After the whole sequence, the Mail domain still gives the example's separator.
  EXPECT_EQ(hex(DomainSeparator(kMailTypes, kMailDomain).value()),
            "0xf2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
}

}  // namespace
}  // namespace vane::eip712
