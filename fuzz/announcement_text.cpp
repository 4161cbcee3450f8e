// The announcement text rule: a text it passes is one visible line of at
// most 400 code points that the hidden-character filter leaves unchanged;
// the filter and the look-alike folding are idempotent and keep UTF-8.
#include <algorithm>
#include <array>

#include "fuzz_check.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/wallet_core/link.hpp"

using namespace qnmk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The order matters: the shape check at the end of the target accepts only the reasons from
  // index 3 on, so a new one must go on the right side of that split.
  static constexpr std::array<std::string_view, 7> kReasons{TEXT_EMPTY, TEXT_OVER_400, TEXT_HIDDEN, TEXT_LINK,
                                                            TEXT_WEB_OR_IP, TEXT_LONG_RUN, TEXT_MIXED_WORDS};
  const std::string_view text = fuzz::text_of(data, size);
  const auto reason = check_announcement_text(text);
  if (reason) {
    FUZZ_CHECK(std::find(kReasons.begin(), kReasons.end(), *reason) != kReasons.end());
  } else {
    FUZZ_CHECK(is_valid_utf8(text));
    FUZZ_CHECK(!trim_white_space(text).empty());
    FUZZ_CHECK(count_code_points(text) <= ANNOUNCEMENT_TEXT_MAX_CHARS);
    FUZZ_CHECK(text.find('\n') == std::string_view::npos);
    FUZZ_CHECK(strip_hidden_chars(text) == text);
    FUZZ_CHECK(!text_shape_checks(text));
  }
  // A text that is not UTF-8 must have been refused above. The rest walks and counts code points,
  // so it runs on valid text only.
  if (!is_valid_utf8(text)) {
    FUZZ_CHECK(reason);
    return 0;
  }

  const std::string stripped = strip_hidden_chars(text);
  FUZZ_CHECK(is_valid_utf8(stripped) && stripped.size() <= text.size());
  FUZZ_CHECK(strip_hidden_chars(stripped) == stripped);
  std::size_t pos = 0, run = 0;
  while (pos < stripped.size()) {
    const char32_t cp = next_code_point(stripped, pos);
    FUZZ_CHECK(!is_hidden_char(cp));
    // Counts marks in a row, and any other character resets the count. A letter with two marks
    // passes; a third mark left in place by the filter would fail.
    run = is_filtered_mark(cp) ? run + 1 : 0;
    FUZZ_CHECK(run <= 2);
  }

  const std::string folded = fold_lookalike_marks(text);
  // Folding replaces one code point by one code point. The byte length may change, so it is not
  // compared.
  FUZZ_CHECK(is_valid_utf8(folded) && count_code_points(folded) == count_code_points(text));
  FUZZ_CHECK(fold_lookalike_marks(folded) == folded);
  if (const auto shape = text_shape_checks(text)) {
    FUZZ_CHECK(std::find(kReasons.begin() + 3, kReasons.end(), *shape) != kReasons.end());
  }
  return 0;
}
