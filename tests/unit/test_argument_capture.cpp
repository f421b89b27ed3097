// Argument capture settings and the texts of captured arguments.
#include <gtest/gtest.h>

#include <string>

#include "argument_capture.h"
#include "util/utf8.h"

using namespace zv;

TEST(ArgumentCapture, DefaultsAndReset) {
  ArgumentCaptureConfig c = ArgumentCaptureConfig::defaults();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.max_string_length, 100u);
  EXPECT_EQ(c.max_args, 5u);
  EXPECT_FALSE(c.captures("f"));
  c.functions.insert(String("f"));
  c.max_args = 7;
  c.max_string_length = 3;
  EXPECT_TRUE(c.captures("f"));
  // Names are matched by exact case.
  EXPECT_FALSE(c.captures("F"));
  c.reset();
  // empty() looks at the function names alone: it holds here although both limits still differ
  // from their defaults.
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.max_args, 7u);  // the limits stay
  EXPECT_EQ(c.max_string_length, 3u);
}

TEST(ArgumentCapture, CountAndKeys) {
  ArgumentCaptureConfig c;
  // The smaller of the passed arguments and max_args wins: 7 against the default 5 gives 5, while
  // 2 stays 2.
  EXPECT_EQ(argument_capture::captured_count(c, 7), 5u);
  EXPECT_EQ(argument_capture::captured_count(c, 2), 2u);
  c.max_args = 50;
  // Ten is a ceiling above the setting: neither the limit of 50 nor the 30 arguments lift it, and
  // the last key is likewise arg10.
  EXPECT_EQ(argument_capture::captured_count(c, 30), 10u);
  EXPECT_EQ(argument_capture::key(1), "arg1");
  EXPECT_EQ(argument_capture::key(10), "arg10");
  // Positions count from 1; one outside 1 to 10 gives an empty key.
  EXPECT_EQ(argument_capture::key(0), "");
  EXPECT_EQ(argument_capture::key(11), "");
}

// The limit excludes the dots: 150 bytes become 100 plus "...", while exactly 100 pass unchanged.
// A sensitive word is found in any case and anywhere in the string, and then replaces the whole
// text, not just the word.
TEST(ArgumentCapture, TextsOfEveryKind) {
  const ArgumentCaptureConfig c;
  const std::pair<ZvalValue, std::string> cases[] = {
      {ZvalValue::reference({}), "[reference]"},
      {ZvalValue::undef(), "undefined"},
      {ZvalValue::null(), "null"},
      {ZvalValue::boolean(true), "true"},
      {ZvalValue::boolean(false), "false"},
      {ZvalValue::integer(-42), "-42"},
      {ZvalValue::real(1.5), "1.500000"},
      {ZvalValue::real(-0.25), "-0.250000"},
      {ZvalValue::array({}), "[array]"},
      {ZvalValue::object(), "[object]"},
      {ZvalValue::resource(), "[resource]"},
      {ZvalValue::string("plain"), "plain"},
      {ZvalValue::string(String(150, 'a')), std::string(100, 'a') + "..."},
      {ZvalValue::string(String(100, 'a')), std::string(100, 'a')},
      {ZvalValue::string("Authorization: BeArEr abc"), "[REDACTED]"},
      {ZvalValue::string("my PASSWORD"), "[REDACTED]"},
      {ZvalValue::string("the api-key"), "[REDACTED]"},
      {ZvalValue::string("PRIVATE"), "[REDACTED]"},
      // The Kelvin sign lowercases to an ASCII k: "TO\u212aEN" reads "token".
      {ZvalValue::string("TO\u212aEN"), "[REDACTED]"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(std::string(argument_capture::value_text(v, c)), want) << want;
}

TEST(ArgumentCapture, LongStringCutAtACharacter) {
  // Byte 100 falls inside a two-byte character: the cut moves to its start.
  const std::string s = std::string(99, 'a') + "\u00e9" + "zzz";
  // The string has 99 + 2 + 3 = 104 bytes and the character fills offsets 99 and 100, so a cut at
  // 100 would keep its first byte alone, which is not valid UTF-8.
  const std::string got(argument_capture::string_text(s, 100));
  EXPECT_EQ(got, std::string(99, 'a') + "...");
  EXPECT_TRUE(valid_utf8(got));
}
