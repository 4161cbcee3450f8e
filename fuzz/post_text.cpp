// Post text rules: what post_text_ok accepts is UTF-8 within the limits,
// and prepare_post_text gives a text that passes and that it leaves as it
// is when given again.
#include <algorithm>

#include "fuzz_check.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/wire/room.hpp"

using namespace qnmk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (post_text_ok(text)) {
    FUZZ_CHECK(is_valid_utf8(text) && text.size() <= MAX_POST_BYTES);
    FUZZ_CHECK(count_code_points(text) <= MAX_POST_CHARS);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) <= MAX_POST_LINE_FEEDS);
    FUZZ_CHECK(!trim_white_space(text).empty());
    std::size_t pos = 0, run = 0;
    while (pos < text.size()) {
      const char32_t cp = next_code_point(text, pos);
      FUZZ_CHECK(!is_forbidden_post_char(cp));
      run = is_post_combining_mark(cp) ? run + 1 : 0;
      FUZZ_CHECK(run <= MAX_MARK_RUN);
    }
  }

  const auto prepared = prepare_post_text(text);
  if (!prepared) {
    using K = RoomError::Kind;
    const K k = prepared.error().kind;
    FUZZ_CHECK(k == K::Empty || k == K::TooLong || k == K::TooManyLines);
    return 0;
  }
  FUZZ_CHECK(post_text_ok(*prepared));
  FUZZ_CHECK(trim_white_space(*prepared) == *prepared);
  const auto twice = prepare_post_text(*prepared);
  FUZZ_CHECK(twice && *twice == *prepared);
  return 0;
}
