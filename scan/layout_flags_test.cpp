// The layout flags on a parser of their own: values land in the layout, a
// layout that can't name a scan is a validation error after parsing.
#include "scan/layout_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The outcome of one parse; the layout is meaningful as a whole only when accepted is true.
struct Parsed {
  bool accepted = false;
  scan::ScanLayout layout;
};

// Runs the flags through a fresh parser, so no value carries over from one call to the next.
Parsed parse(std::vector<std::string> args) {
  CLI::App app{"test"};
  Parsed p;
  scan::addLayoutFlags(app, p.layout);
  // The parser takes argv[0] as the program name, so a dummy fills that place. The other entries
  // point into the strings of args, which lives until the function returns.
  std::vector<const char *> argv = {"program"};
  for (const std::string &a : args) argv.push_back(a.c_str());
  try {
    app.parse(int(argv.size()), argv.data());
    p.accepted = true;
  } catch (const CLI::ParseError &) {
  }
  return p;
}

TEST(ScanLayoutFlags, ValuesLandInTheLayout) {
  const Parsed none = parse({});
  ASSERT_TRUE(none.accepted);
  EXPECT_EQ(none.layout.object, "Cavalo");
  // The twelfth angle is 11 x 30 = 330.
  EXPECT_EQ(none.layout.anglesDeg().back(), 330);

  const Parsed p = parse({"--rotations", "4", "--step", "90", "--object", "Vaso azul"});
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(p.layout.anglesDeg(), (std::vector<int>{0, 90, 180, 270}));
  EXPECT_EQ(p.layout.object, "Vaso azul");
}

TEST(ScanLayoutFlags, TheCheckNamesTheFlag) {
  struct Row {
    scan::ScanLayout layout;
    const char *flag;  // in the reason; null: accepted
  };
  // The accepted rows include both extremes of a full turn, 360 x 1 and 1 x 360.
  const Row rows[] = {
      {{"Cavalo", 12, 30}, nullptr},         {{"Cavalo", 360, 1}, nullptr},   {{"Cavalo", 1, 360}, nullptr},
      {{"Cavalo", 0, 30}, "--rotations"},    {{"Cavalo", 13, 30}, "--rotations 13 x --step 30"},
      {{"Cavalo", 1, 0}, "--step"},          {{"Cavalo", 1, 361}, "--step"},  {{"", 12, 30}, "--object"},
      {{"a/b", 12, 30}, "--object"},         {{"a\tb", 12, 30}, "--object"},
  };
  for (const Row &r : rows) {
    const base::Status s = scan::checkLayout(r.layout);
    if (!r.flag) {
      EXPECT_TRUE(s.ok) << r.layout.object << " " << r.layout.rotations << " " << r.layout.stepDeg << s.reason;
    } else {
      EXPECT_FALSE(s.ok) << r.flag;
      EXPECT_NE(s.reason.find(r.flag), std::string::npos) << s.reason;
    }
  }
  // 13 converts to int, but with the default step of 30 it makes 390 degrees, which the final
  // callback refuses.
  EXPECT_FALSE(parse({"--rotations", "13"}).accepted);
  // This one fails earlier, when the parser converts 7.5 to an int.
  EXPECT_FALSE(parse({"--step", "7.5"}).accepted);
}

}  // namespace
