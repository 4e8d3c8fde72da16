// Typed data signed by us and by viem (tests/peer/judge-typed-data.mjs), byte for byte.
#include <gtest/gtest.h>

#include "tests/ruvo/signers/evm/signer_fixture.h"
#include "tests/support/node_judge.h"
#include "vane/json/value.h"

namespace ruvo::evm {
namespace {

// Typed data as the judge prints it: integers as decimal text, bytes as hex.
TypedDataValue valueFromJson(const TypedDataTypes& types, const std::string& type, const vane::json::Value& v) {
  // A name found in `types` is a struct: each declared field is read from the JSON recursively, so
  // extra JSON keys are ignored and a missing key makes at() fail. Every integer width is parsed
  // from decimal text and every bytes type from hex; any other type is kept as text.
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
  vane::json::Value judged = testsupport::RunNodeJudge("judge-typed-data.mjs");
  auto signer = signerFor(kJudgeKey);
  EXPECT_EQ(signer->Address(), judged.at("address").get<std::string>());
  // Requiring at least six cases stops an empty or truncated judge output from passing by looping
  // over nothing.
  ASSERT_GE(judged.at("cases").size(), 6u);
  for (const auto& c : judged.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto& td = c.at("typedData");
    TypedDataTypes types;
    for (const auto& [name, fields] : td.at("types").items()) {
      for (const auto& f : fields) types[name].push_back({f.at("name"), f.at("type")});
    }
    // The domain is copied field by field. Members the judge omits are left as empty strings, and
    // a missing chainId stays unset.
    TypedDataDomain domain;
    const auto& d = td.at("domain");
    domain.Name = d.value("name", "");
    domain.Version = d.value("version", "");
    if (d.contains("chainId")) domain.ChainID = mpz_class(d.at("chainId").get<std::string>(), 10);
    domain.VerifyingContract = d.value("verifyingContract", "");
    std::string primary = td.at("primaryType");
    TypedDataMessage message = std::get<TypedDataMessage>(valueFromJson(types, primary, td.at("message")));

    // The digest is rebuilt with the hashing library and checked against the judge's before
    // signing, so a mismatch separates hashing from signing. Recovery then ties the signature to
    // this digest.
    vane::eip712::Hash digest = vane::eip712::Digest(
        vane::eip712::HashStruct(types, "EIP712Domain", vane::eip712::DomainStruct(domain)).value(),
        vane::eip712::HashStruct(types, primary, message).value());
    EXPECT_EQ(BytesToHex(digest), c.at("digest").get<std::string>());
    auto signature = signer->SignTypedData(vane::Context::Background(), domain, types, primary, message);
    ASSERT_TRUE(signature) << signature.error().Text();
    EXPECT_EQ(BytesToHex(*signature), c.at("signature").get<std::string>());
    EXPECT_EQ(recoverAddress(digest, *signature), signer->Address());
  }
}

}  // namespace
}  // namespace ruvo::evm
