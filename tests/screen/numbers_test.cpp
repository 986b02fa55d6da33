/*
 * Pins the two directions between typed text and numbers. Reading takes as much of the start of a
 * text as forms a number and falls back to 0, while writing uses at most seven significant digits
 * with a place for the sign.
 */
#include "screen/numbers.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

// An exponent counts only if digits follow it: "2E+" gives 2, but "1e-2x" gives 0.01. A second
// minus ends the number, so "3--5" gives 3.
TEST(LeadingNumber, ReadsTheLongestNumberAtTheStart) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"7", 7},       {"   007", 7}, {"256", 256}, {"2.5", 2.5}, {"-5", -5},   {"5-", 5},
      {"3--5", 3},    {"-", 0},      {"", 0},      {"X", 0},     {"A", 0},     {"0-3", 0},
      {"+12abc", 12}, {".5", 0.5},   {"1.", 1},    {".", 0},     {"1E2", 100}, {"1e-2x", 0.01},
      {"2E", 2},      {"2E+", 2},    {"3E-x", 3},  {"\t 4", 4},  {"1 2", 1},   {"-0", 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(screen::LeadingNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(LeadingNumber, ANumberBeyondRangeIsARunTimeError) {
  EXPECT_THROW(screen::LeadingNumber("1E999"), platform::RuntimeError);
}

// Rounding comes before the choice of form: 9999999.5 rounds to eight digits and becomes 1E+07. A
// small value stays plain while seven decimals hold it, so 0.0000001 does and 0.00000015 does not.
TEST(NumberText, WritesNumbersAsTheSuiteAlwaysHas) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, " 0"},
      {-0.0, " 0"},
      {7, " 7"},
      {256, " 256"},
      {-5, "-5"},
      {2.5, " 2.5"},
      {0.5, " .5"},
      {-0.25, "-.25"},
      {419999, " 419999"},
      {1000000, " 1000000"},
      {9999999, " 9999999"},
      {-9999999, "-9999999"},
      {1234567.8, " 1234568"},
      {9999999.5, " 1E+07"},
      {10000000, " 1E+07"},
      {12345678, " 1.234568E+07"},
      {1.0 / 3, " .3333333"},
      {0.0000001, " .0000001"},
      {0.00000001, " 1E-08"},
      {0.00000015, " 1.5E-07"},
      {-123.456, "-123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen::NumberText(c.value), c.text) << c.value;
}

// The first character goes whatever it is, so -5 loses its minus and becomes "5".
TEST(NumberText, NormalisedTextDropsTheSignPlace) {
  EXPECT_EQ(screen::NormalisedNumberText(7), "7");
  EXPECT_EQ(screen::NormalisedNumberText(-5), "5");
  EXPECT_EQ(screen::NormalisedNumberText(screen::LeadingNumber("   007")), "7");
}

}  // namespace
