#include <algorithm>
#include <array>

#include "qnmk/common/unicode.hpp"
#include "qnmk/wire/room.hpp"

namespace qnmk {

namespace {

// Sorted and disjoint, so a binary search finds membership.
constexpr std::array<CodePointRange, 36> kForbidden{{
    {0x0000, 0x0009}, {0x000B, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F},
    {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891},
    {0x08E2, 0x08E2}, {0x115F, 0x1160}, {0x180B, 0x180F}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x206F}, {0x221A, 0x221A}, {0x2611, 0x2611}, {0x2705, 0x2705},
    {0x2713, 0x2714}, {0x2800, 0x2800}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x1F5F8, 0x1F5F8}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF},
}};

constexpr std::array<CodePointRange, 9> kMarks{{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
}};

constexpr bool is_ascii_printable(char32_t cp) noexcept { return cp >= 0x20 && cp < 0x7F; }

}  // namespace

bool is_forbidden_post_char(char32_t cp) noexcept {
  if (is_ascii_printable(cp) || cp == U'\n') return false;
  return in_ranges(kForbidden, cp);
}

bool is_post_combining_mark(char32_t cp) noexcept {
  if (cp < 0x0300) return false;
  return in_ranges(kMarks, cp);
}

bool post_text_ok(std::string_view text) noexcept {
  if (text.size() > MAX_POST_BYTES) return false;
  if (!is_valid_utf8(text)) return false;
  if (trim_white_space(text).empty()) return false;
  std::size_t chars = 0, line_feeds = 0, run = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    ++chars;
    if (cp == U'\n') ++line_feeds;
    if (is_post_combining_mark(cp)) {
      if (++run > MAX_MARK_RUN) return false;
    } else {
      run = 0;
    }
    if (is_forbidden_post_char(cp)) return false;
  }
  return chars <= MAX_POST_CHARS && line_feeds <= MAX_POST_LINE_FEEDS;
}

std::expected<std::string, RoomError> prepare_post_text(std::string_view input) {
  // A command line can carry bytes that are not UTF-8; each bad sequence is
  // read as U+FFFD so that the steps below only ever see valid text.
  std::string lossy;
  if (!is_valid_utf8(input)) {
    lossy = lossy_utf8(input);
    input = lossy;
  }

  // 1. Each CR LF pair becomes one LF; a lone CR is left for step 2.
  std::string joined;
  joined.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    joined += input[i];
  }

  // 2. Drop forbidden code points (without touching the run count) and the
  // fifth and later marks of a run.
  std::string kept;
  kept.reserve(joined.size());
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < joined.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(joined, pos);
    if (is_forbidden_post_char(cp)) continue;
    if (is_post_combining_mark(cp)) {
      if (run < MAX_MARK_RUN) kept.append(joined, start, pos - start);
      ++run;
      continue;
    }
    kept.append(joined, start, pos - start);
    run = 0;
  }

  // 3. Remove the trailing white space of every line; empty lines stay.
  std::string lines;
  lines.reserve(kept.size());
  const std::string_view rest_all(kept);
  for (std::size_t start = 0;;) {
    const std::size_t lf = rest_all.find('\n', start);
    const std::string_view line = rest_all.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    lines.append(trim_white_space_end(line));
    if (lf == std::string_view::npos) break;
    lines += '\n';
    start = lf + 1;
  }

  // 4. Trim both ends of the whole text.
  std::string text(trim_white_space(lines));

  if (text.empty()) return std::unexpected(RoomError::of(RoomError::Kind::Empty));
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) > MAX_POST_LINE_FEEDS) {
    return std::unexpected(RoomError::of(RoomError::Kind::TooManyLines));
  }
  if (!post_text_ok(text)) return std::unexpected(RoomError::of(RoomError::Kind::TooLong));
  return text;
}

}  // namespace qnmk
