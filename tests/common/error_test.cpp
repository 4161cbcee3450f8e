/*
 * Pins the text that Error::report() builds: a headline, then a "Caused by:" block when there are
 * causes. Wrapping an error with context puts the old headline first in the cause list, followed
 * by its own causes, so nested errors flatten into one list with the outermost first.
 */
#include "qnmk/common/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qnmk {
namespace {

TEST(ErrorReport, WithoutCauseIsOneLine) {
  EXPECT_EQ(Error::message("unknown network `x`").report(), "Error: unknown network `x`\n");
  EXPECT_EQ(Error::message("").report(), "Error: \n");
}

TEST(ErrorReport, OneCauseIsIndentedFourSpaces) {
  const Error e = Error::context("opening k.secret", Error::message("No such file or directory (os error 2)"));
  EXPECT_EQ(e.report(), "Error: opening k.secret\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedInFiveColumns) {
  // A context around a context: the inner message, then its own cause.
  const Error e = Error::context("a", Error::context("b", Error::message("c")));
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(e.report(), "Error: a\n\nCaused by:\n    0: b\n    1: c\n");

  std::vector<std::string> causes;
  // Eleven causes are the fewest that reach a two-digit index. The number is right-aligned in five
  // columns, so 9 follows four spaces and 10 follows three.
  for (int i = 0; i < 11; ++i) causes.push_back("c" + std::to_string(i));
  const std::string report = Error("top", causes).report();
  EXPECT_NE(report.find("\n    9: c9\n   10: c10\n"), std::string::npos) << report;
  EXPECT_TRUE(report.starts_with("Error: top\n\nCaused by:\n    0: c0\n    1: c1\n"));
  EXPECT_TRUE(report.ends_with("   10: c10\n"));
}

TEST(ErrorReport, LineFeedsInACauseContinueIndented) {
  EXPECT_EQ(Error("top", {"first\nsecond"}).report(), "Error: top\n\nCaused by:\n    first\n    second\n");
  // Continuation lines get seven spaces, five for the number and two for ": ", to line up with the
  // first. The line feed ending "x\ny\n" leaves an empty last line, which is indented too.
  EXPECT_EQ(Error("top", {"x\ny\n", "z"}).report(),
            "Error: top\n\nCaused by:\n    0: x\n       y\n       \n    1: z\n");
}

TEST(ErrorReport, ContextKeepsTheWholeInnerChain) {
  const Error os = Error("reading k: Permission denied (os error 13)", {"Permission denied (os error 13)"});
  const Error e = Error::context("loading the node key", os);
  EXPECT_EQ(e.text(), "loading the node key");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"reading k: Permission denied (os error 13)",
                                                  "Permission denied (os error 13)"}));
  // The declared return type turns what fail() gives into a Result<int>, as a caller's return
  // statement would.
  auto failed = [&]() -> Result<int> { return fail(e); }();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), e);
  EXPECT_EQ((fail_message("m").error()), Error::message("m"));
}

}  // namespace
}  // namespace qnmk
