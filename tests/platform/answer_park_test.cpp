/*
 * Exercises AnswerPark, which keeps an answer text under a token for one named window until it is
 * taken once or its lifetime runs out. park and take accept an explicit time, so expiry is tested
 * without waiting.
 */
#include "platform/answer_park.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace kavix::platform {
namespace {

using namespace std::chrono_literals;
using Clock = AnswerPark::Clock;

TEST(AnswerPark, AnswerIsReadOnceByItsOwnWindow) {
  AnswerPark park(60s);
  const auto t0 = Clock::now();
  auto token = park.park("main", "[1,2,3]", t0);
  ASSERT_TRUE(token.has_value());
  // A different window reads nothing and does not use up the answer, as the next read shows.
  EXPECT_EQ(park.take(*token, "preview-x", t0), std::nullopt);
  EXPECT_EQ(park.take(*token, "main", t0), "[1,2,3]");
  EXPECT_EQ(park.take(*token, "main", t0), std::nullopt);
}

TEST(AnswerPark, ExpiredAnswersAreGone) {
  AnswerPark park(30s);
  const auto t0 = Clock::now();
  auto early = park.park("main", "a", t0);
  auto late = park.park("main", "b", t0 + 20s);
  ASSERT_TRUE(early && late);
  // purge reports 2 while both are within their lifetime and 0 once early has expired and late has
  // been taken.
  EXPECT_EQ(park.purge(t0 + 29s), 2u);
  // At exactly the 30s lifetime an answer is already gone, while late, parked at 20s, still has
  // 20s left.
  EXPECT_EQ(park.take(*early, "main", t0 + 30s), std::nullopt);
  EXPECT_EQ(park.take(*late, "main", t0 + 30s), "b");
  EXPECT_EQ(park.purge(t0 + 30s), 0u);
}

TEST(AnswerPark, TokensAreLongRandomAndDistinct) {
  AnswerPark park(60s);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto token = park.park("main", "x");
    ASSERT_TRUE(token.has_value());
    // Each token is 64 lower-case hex characters.
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    EXPECT_TRUE(seen.insert(*token).second);
  }
}

TEST(AnswerPark, UnknownAndTamperedTokensReadNothing) {
  AnswerPark park(60s);
  auto token = park.park("main", "body");
  ASSERT_TRUE(token.has_value());
  std::string tampered = *token;
  // The last character is flipped, so the token differs only at its end.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  // Empty, one character, tampered and the first half all read nothing; the real token still reads
  // afterwards, so failed lookups consume nothing.
  for (const std::string& t : {std::string(), std::string("0"), tampered, token->substr(0, 32)})
    EXPECT_EQ(park.take(t, "main"), std::nullopt) << t;
  EXPECT_EQ(park.take(*token, "main"), "body");
}

}  // namespace
}  // namespace kavix::platform
