/*
 * Fixes the behaviour of the JSON layer from text to typed values and back. parse_json turns text
 * into a Json value or an error, the as_ readers convert one value with exact messages, and
 * JsonFields reads objects and records by field name. Range checks belong to the readers: an
 * integer too large for its target type can still parse. The writer tests cover key order, float
 * form and invalid UTF-8.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zuvor {
namespace {

TEST(ParseJson, RefusesDuplicateKeysByDefaultAndKeepsThemWhenAsked) {
  // The repeated key sits in the nested object, so the check has to reach below the top level.
  auto refused = parse_json(R"({"a":1,"b":{"c":1,"c":2}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate field `c`");

  auto kept = parse_json(R"({"a":1,"a":2,"b":3})", DuplicateKeys::keep);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 3u);
  // Iterating gives both "a" entries in input order, which a lookup by key could not show.
  std::vector<std::string> keys;
  for (const auto& [key, value] : kept->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a", "b"}));
}

TEST(ParseJson, AcceptsSurroundingWhiteSpaceOnly) {
  EXPECT_TRUE(parse_json(" \n\t{\"a\":[1,2]}\r\n "));
  for (const char* bad : {"{} x", "{}{}", "", "   ", "{\"a\":}", "[1,]", "nul"}) {
    auto parsed = parse_json(bad);
    EXPECT_FALSE(parsed) << bad;
    if (!parsed) {
      // Error texts must not carry the JSON library's own "[json.exception" prefix.
      EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
    }
  }
}

TEST(ParseJson, RefusesNestingBeyondItsDepth) {
  // Wraps the number 1 in depth containers: nested(2, "[", "]") gives "[[1]]", and with the object
  // pair it gives {"a":{"a":1}}.
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}}) {
    SCOPED_TRACE(open);
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, open, close)));
    // One level over the limit checks the boundary: 128 passes, 129 fails. The depth of 100,000
    // checks that the parser gives up early instead of recursing through the whole input, where it
    // could exhaust the stack. Both duplicate modes must keep the limit.
    for (const std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100'000}}) {
      for (auto duplicates : {DuplicateKeys::refuse, DuplicateKeys::keep}) {
        auto parsed = parse_json(nested(depth, open, close), duplicates);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), "nesting deeper than 128 levels");
      }
    }
  }
}

TEST(ParseJson, KeepsIntegersBeyond64BitsExactly) {
  // This is 2^128 - 1, the largest unsigned 128-bit value.
  const std::string max128 = "340282366920938463463374607431768211455";
  // The first two numbers are 2^64 - 1 and 2^64: the last that fits 64 bits and the first that
  // does not. A parser that turned the second into a double would lose the exact digits of such
  // values.
  auto parsed = parse_json("[18446744073709551615, 18446744073709551616, " + max128 + ", 1.5, 1e3, -3]");
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& a = *parsed;
  EXPECT_EQ(to_decimal(*as_u128(a[0])), "18446744073709551615");
  EXPECT_TRUE(is_wide_integer(a[1]));
  EXPECT_EQ(to_decimal(*as_u128(a[1])), "18446744073709551616");
  EXPECT_EQ(to_decimal(*as_u128(a[2])), max128);
  EXPECT_FALSE(as_u64(a[1]));
  // Whole numbers only where an integer is expected.
  EXPECT_FALSE(as_u128(a[3]));
  // 1e3 equals 1000 but is written as a floating point number, so the integer reader refuses it.
  EXPECT_FALSE(as_u128(a[4]));
  EXPECT_FALSE(as_u128(a[5]));
  EXPECT_EQ(*as_i64(a[5]), -3);
  EXPECT_DOUBLE_EQ(*as_f64(a[3]), 1.5);
}

TEST(ParseJson, RefusesAnIntegerBeyond128Bits) {
  // One more than the maximum, 2^128. Parsing succeeds, and the failure appears when the value is
  // read as an integer.
  auto parsed = parse_json("340282366920938463463374607431768211456");
  ASSERT_TRUE(parsed);
  auto value = as_u128(*parsed);
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().find("128 bits"), std::string::npos);
}

TEST(JsonValueReaders, NameTheTypeTheyGot) {
  struct Case {
    const char* text;
    // A pointer to the reader lets a row choose the conversion it tests.
    Result<bool> (*read)(const Json&);
    const char* error;
  };
  const Case cases[] = {
      {"1", as_bool, "invalid type: integer `1`, expected a boolean"},
      {"\"x\"", as_bool, "invalid type: string \"x\", expected a boolean"},
      {"null", as_bool, "invalid type: null, expected a boolean"},
      {"[]", as_bool, "invalid type: sequence, expected a boolean"},
      {"{}", as_bool, "invalid type: map, expected a boolean"},
      {"2.5", as_bool, "invalid type: floating point `2.5`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto value = c.read(*parse_json(c.text));
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error);
  }
  EXPECT_EQ(as_string(*parse_json("true")).error(), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(*as_optional_string(*parse_json("null")), std::nullopt);
  // 4294967296 is 2^32, one above the 32-bit maximum. The type is right here, so the message says
  // "invalid value" and not "invalid type".
  EXPECT_EQ(as_u32(*parse_json("4294967296")).error(),
            "invalid value: integer `4294967296`, expected an integer of at most 32 bits");
}

TEST(WriteJson, IsCompactInOrderWithShortestFloats) {
  Json value = Json::object();
  value["z"] = 1;
  // 2.0 must keep its ".0", so that it reads back as a floating point number and not as an
  // integer.
  value["a"] = Json::array({0.1, 1.0 / 3.0, 1e21, 2.0});
  value["s"] = "line\nbreak \"quoted\" \\";
  EXPECT_EQ(write_json(value), R"({"z":1,"a":[0.1,0.3333333333333333,1e+21,2.0],"s":"line\nbreak \"quoted\" \\"})");
  // Round trip of the shortest form.
  const double sum = 0.1 + 0.2;
  EXPECT_EQ(write_json(Json(sum)), "0.30000000000000004");
  // Exact equality is intended: the shortest form must still identify the same double, and 0.1 +
  // 0.2 is not the double nearest to 0.3.
  EXPECT_EQ(*as_f64(*parse_json(write_json(Json(sum)))), sum);
}

TEST(WriteJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The literal is split because a hex escape takes as many hex digits as follow: "\xfeclip" would
  // absorb the "c" of "clip".
  std::string path =
      "/home/u/\xff\xfe"
      "clip.mp4";
  // An invalid byte is replaced by U+FFFD, the three bytes EF BF BD. Two bad bytes therefore give
  // two replacements, and the text around them stays.
  EXPECT_EQ(json_string_literal(path),
            "\"/home/u/\xEF\xBF\xBD\xEF\xBF\xBD"
            "clip.mp4\"");
  EXPECT_EQ(lossy_utf8(path),
            "/home/u/\xEF\xBF\xBD\xEF\xBF\xBD"
            "clip.mp4");
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  Json object = {{"path", path}};
  EXPECT_NO_THROW(write_json(object));
}

TEST(JsonFields, ReadsByNameOrAliasAndRefusesAFieldGivenTwice) {
  // JsonFields points into the value it reads, so each value is kept here.
  std::vector<std::unique_ptr<Json>> values;
  auto fields = [&](const char* text) {
    // The unique_ptr keeps the Json at a fixed address when the vector grows; storing Json by
    // value would move it and leave earlier JsonFields dangling.
    values.push_back(std::make_unique<Json>(*parse_json(text, DuplicateKeys::keep)));
    return JsonFields::open(*values.back(), {{"mic_device_id", "micDeviceId"}, {"flag"}});
  };
  auto by_alias = fields(R"({"micDeviceId":"m1","other":[1]})");
  ASSERT_TRUE(by_alias);
  // The text uses the alias, yet the lookup goes by the field's first name.
  EXPECT_EQ(*by_alias->get_optional_string("mic_device_id"), "m1");
  EXPECT_EQ(*by_alias->get_bool("flag", true), true);

  // Name and alias count as the same field, so giving both is a duplicate even with equal values.
  // The error uses the first name.
  EXPECT_EQ(fields(R"({"micDeviceId":"m1","mic_device_id":"m1"})").error(), "duplicate field `mic_device_id`");
  EXPECT_EQ(fields(R"({"flag":true,"flag":false})").error(), "duplicate field `flag`");
  // Unknown keys may repeat: they are skipped.
  EXPECT_TRUE(fields(R"({"x":1,"x":2})"));
  EXPECT_EQ(fields("[]").error(), "invalid type: sequence, expected a map");
  EXPECT_EQ(fields("{}")->require("flag").error(), "missing field `flag`");
}

TEST(JsonFields, ReadsARecordByNameOrByPosition) {
  std::vector<std::unique_ptr<Json>> values;
  // Opens the text as a record whose array form must hold between min_elements and three elements,
  // in the order path, size, note.
  auto record = [&](const char* text, std::size_t min_elements) {
    values.push_back(std::make_unique<Json>(*parse_json(text, DuplicateKeys::keep)));
    return JsonFields::open_record(*values.back(), {{"path"}, {"size"}, {"note"}}, min_elements);
  };
  auto by_position = record(R"(["/a",5])", 2);
  ASSERT_TRUE(by_position) << by_position.error();
  EXPECT_EQ(*by_position->get_string("path"), "/a");
  EXPECT_EQ(to_decimal(*by_position->get_u128("size")), "5");
  // Two elements fill path and size; the optional note at the end is absent, so find() gives null.
  EXPECT_EQ(by_position->find("note"), nullptr);
  // The minimum of 2 concerns the array form: this object with one field opens, and the gap shows
  // when path is read.
  EXPECT_EQ(record(R"({"size":1})", 2)->get_string("path").error(), "missing field `path`");

  struct Case {
    const char* text;
    std::size_t min_elements;
    const char* error;
  };
  // The wording follows the allowed range. Minimum 3 equals the field count and gives "3
  // elements", 2 gives "2 or 3", 1 gives "1 to 3" and 0 gives "at most 3".
  const Case cases[] = {
      {"[1]", 2, "invalid length 1, expected 2 or 3 elements"},
      {"[1,2,3,4]", 3, "invalid length 4, expected 3 elements"},
      {"[1,2,3,4]", 0, "invalid length 4, expected at most 3 elements"},
      {"[]", 1, "invalid length 0, expected 1 to 3 elements"},
  };
  for (const auto& c : cases) {
    auto fields = record(c.text, c.min_elements);
    ASSERT_FALSE(fields) << c.text;
    EXPECT_EQ(fields.error(), c.error);
  }
}

}  // namespace
}  // namespace zuvor
