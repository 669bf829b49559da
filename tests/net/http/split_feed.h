#pragma once
// Feeding a wire parser its input in pieces: whole, split at every offset, and (for short
// inputs) split at every pair of offsets. A parser must give the same outcome every time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace net::http::testing {

using Pieces = std::vector<std::string_view>;
// Runs a fresh parser over the pieces and describes what came out as text.
using Runner = std::function<std::string(const Pieces&)>;

inline constexpr size_t kPairSplitLimit = 96;

// The outcome of the whole input, after checking that every split gives the same one.
inline std::string outcomeOfAllSplits(std::string_view input, const Runner& run) {
  const std::string whole = run({input});
  for (size_t i = 0; i <= input.size(); ++i) {
    const Pieces pieces = {input.substr(0, i), input.substr(i)};
    EXPECT_EQ(run(pieces), whole) << "split at " << i;
  }
  if (input.size() <= kPairSplitLimit) {
    for (size_t i = 0; i <= input.size(); ++i)
      for (size_t j = i; j <= input.size(); ++j) {
        const Pieces pieces = {input.substr(0, i), input.substr(i, j - i), input.substr(j)};
        EXPECT_EQ(run(pieces), whole) << "split at " << i << " and " << j;
      }
  }
  // One byte at a time.
  Pieces bytes;
  for (size_t i = 0; i < input.size(); ++i)
    bytes.push_back(input.substr(i, 1));
  EXPECT_EQ(run(bytes), whole) << "byte by byte";
  return whole;
}

}  // namespace net::http::testing
