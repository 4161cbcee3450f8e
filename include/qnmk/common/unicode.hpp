// UTF-8 and the few Unicode facts the tool needs everywhere: validity,
// code points, the White_Space property for trimming, lossy display.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace qnmk {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Decodes the code point at `pos` (< size) and advances `pos` past it. Bytes
// that are not valid UTF-8 there give U+FFFD and `pos` moves past the same
// maximal invalid part that lossy_utf8 replaces; nothing past the end is read.
char32_t next_code_point(std::string_view utf8, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The number of code points of valid UTF-8.
std::size_t count_code_points(std::string_view utf8) noexcept;

// An inclusive range of code points, for the fixed tables of the text rules.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Membership in a table of ranges sorted ascending and disjoint.
template <typename Table>
constexpr bool in_ranges(const Table& ranges, char32_t cp) noexcept {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](char32_t c, const CodePointRange& r) { return c < r.first; });
  if (it == std::begin(ranges)) return false;
  --it;
  return cp <= it->last;
}

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t cp) noexcept;

// The text without White_Space code points at its ends. Safe for any bytes:
// a sequence that is not valid UTF-8 is not white space, so trimming stops
// there.
std::string_view trim_white_space(std::string_view utf8) noexcept;
std::string_view trim_white_space_start(std::string_view utf8) noexcept;
std::string_view trim_white_space_end(std::string_view utf8) noexcept;

// Bytes shown as text: each invalid sequence becomes U+FFFD. Paths are shown
// this way in messages.
std::string lossy_utf8(std::string_view bytes);

// A text as the debug forms of the error types show it: in double quotes,
// with \t \r \n \\ \" \0 and \u{..} for controls, format, private-use and
// unassigned code points, separators other than the space and marks that
// extend a grapheme; invalid UTF-8 is shown lossily.
std::string debug_quote(std::string_view text);

// One code point as debug_quote shows it, inside quotes of the kind `quote`
// (which is escaped with a backslash); char_literal shows bytes this way too.
void append_debug_escaped(std::string& out, char32_t cp, char32_t quote);

}  // namespace qnmk
