// Numbers written by us and by JavaScript (Node), compared text for text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/node_judge.h"
#include "vane/json/wire.h"

namespace {

std::string Number(double d) {
  std::string out;
  vane::json::AppendNumber(out, d);
  return out;
}

// A few thousand doubles, written by us and by Node: random bit patterns,
// whole numbers around 2^53, 2^63, 2^64 and 1e21, powers of ten and their
// neighbours, and subnormals.
TEST(WireNumbers, WrittenAsJavaScriptWritesThem) {
  // A fixed seed gives the same values on every run, so a failure can be reproduced.
  std::mt19937_64 random(16);
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min()};
  // Pushes `steps` neighbours above and below `center` in turn, using nextafter, and then `center`
  // itself. With 64 steps, that is 129 values per center.
  const auto around = [&](double center, int steps) {
    double up = center, down = center;
    for (int i = 0; i < steps; ++i) {
      values.push_back(up = std::nextafter(up, INFINITY));
      values.push_back(down = std::nextafter(down, -INFINITY));
    }
    values.push_back(center);
  };
  // Integer texts change form around these magnitudes: past 2^53 not every integer is a double,
  // and from 1e21 on the text uses an exponent.
  for (double center : {0x1p53, 0x1p63, 0x1p64, 1e21}) around(center, 64);
  // 10^-9 through 10^23 is 33 powers, with 5 values each.
  for (int e = -9; e <= 23; ++e) around(std::pow(10.0, e), 2);
  for (int i = 0; i < 1000; ++i) {
    const double d = std::bit_cast<double>(random());
    // Infinities and NaN are left out here because the list above already holds them once.
    if (std::isfinite(d)) values.push_back(d);
  }
  // Shifting by 0 to 63 bits gives integers of every width, each rounded to the nearest double.
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<double>(random() >> (random() % 64)));
  for (int i = 0; i < 500; ++i) {
    const int exponent = static_cast<int>(random() % 34) - 10;
    // The 53-bit mantissa is scaled by about 2^(exponent*10/3), which is roughly 10^exponent. For
    // example, exponent 3 gives 2^10. The sign alternates with i.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), exponent * 10 / 3 - 53) * (i % 2 ? 1 : -1));
  }
  // With the top 12 bits cleared, the sign and exponent fields are zero, so each value is
  // subnormal or zero.
  for (int i = 0; i < 200; ++i) values.push_back(std::bit_cast<double>(random() >> 12));  // subnormals

  vane::json::Value bits = vane::json::Value::array();
  for (double d : values) {
    char hex[17];
    // Node receives each double as its exact 16-hex-digit bit pattern, not as text that would
    // first have to be parsed.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
    bits.push_back(hex);
  }
  const vane::json::Value texts = testsupport::RunNodeJudge("judge-numbers.mjs", bits);
  ASSERT_EQ(texts.size(), values.size());
  int wrong = 0;
  // The test stops after 10 mismatches so the output stays readable.
  for (size_t i = 0; i < values.size() && wrong < 10; ++i) {
    if (Number(values[i]) != texts[i].get<std::string>()) {
      ++wrong;
      ADD_FAILURE() << bits[i] << ": we write " << Number(values[i]) << ", Node writes " << texts[i];
    }
  }
}

}  // namespace
