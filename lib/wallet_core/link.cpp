/*
 * Checks announcement text for hidden characters and for shapes that look like links, addresses or
 * codes, returning the first reason found or nothing when the text passes. check_announcement_text
 * tests encoding, length and hidden characters, then text_shape_checks folds look-alike dots and
 * at signs, searches a lower-cased copy for link markers and classifies the code points for the
 * remaining tests. The UTF-8 check has to come first, because the later steps decode the text.
 */
#include "qnmk/wallet_core/link.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "qnmk/common/unicode.hpp"

namespace qnmk {

namespace {

// Sorted, disjoint.
constexpr std::array<CodePointRange, 23> kHidden{{
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x0600, 0x0605},
    {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x115F, 0x1160}, {0x180B, 0x180F},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0x2800, 0x2800},
    {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
}};

// Combining marks, of which strip_hidden_chars keeps two in a row. U+034F lies in both tables; the
// hidden test runs first there, so it's dropped and not counted.
constexpr std::array<CodePointRange, 5> kMarks{{
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
}};

bool is_ascii_digit(char32_t cp) noexcept { return cp >= U'0' && cp <= U'9'; }

// A code point with its classes, looked up once.
struct Classified {
  char32_t cp;
  bool letter;
  bool alnum;
  bool white;
};

std::vector<Classified> classify(std::string_view utf8) {
  std::vector<Classified> out;
  // A code point takes at least one byte, so the byte count is always enough room.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = next_code_point(utf8, pos);
    const bool letter = is_text_letter(cp);
    out.push_back({cp, letter, letter || is_text_alphanumeric(cp), is_white_space(cp)});
  }
  return out;
}

// Lower-case with the full Unicode mapping (root locale), UTF-8 to UTF-8.
std::string to_lower_full(std::string_view utf8) {
  struct Closer {
    void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
  };
  static const std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    return std::unique_ptr<UCaseMap, Closer>(U_SUCCESS(status) ? m : nullptr);
  }();
  // Lower-casing can lengthen text: U+0130 grows from two bytes to three. The spare room makes a
  // second attempt rare.
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; map != nullptr && attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                                utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so the second attempt fits. Filling the
      // buffer exactly only gives a warning about the missing terminator, which isn't a failure.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // ICU cannot fail on valid UTF-8 with a working case map; should it, the
  // ASCII mapping still catches every ASCII spelling of a link.
  std::string ascii(utf8);
  for (char& c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ascii;
}

bool is_token_char(const Classified& c) noexcept { return c.cp == U'-' || c.cp == U'.' || c.alnum; }

// name.tld or IPv4 inside one token (a run of alphanumerics, "-" and ".").
bool token_has_address_shape(std::span<const Classified> token) {
  struct Piece {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Piece> pieces;
  std::size_t start = 0;
  // Runs one step past the end to close the last piece: "example.com" gives 0 to 7 and 8 to 11.
  // Neighbouring dots give empty pieces.
  for (std::size_t i = 0; i <= token.size(); ++i) {
    if (i == token.size() || token[i].cp == U'.') {
      pieces.push_back({start, i});
      start = i + 1;
    }
  }
  const auto leading_letters = [&](const Piece& p) {
    std::size_t n = 0;
    for (std::size_t i = p.begin; i < p.end && token[i].letter; ++i) ++n;
    return n;
  };
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
    // A name needs something before the dot and at least two letters right after it. "example.com"
    // matches; "3.5" and "wait...what" don't, the latter because its middle pieces are empty.
    if (pieces[k].end > pieces[k].begin && leading_letters(pieces[k + 1]) >= 2) return true;
  }
  const auto small_number = [&](const Piece& p) {
    const std::size_t len = p.end - p.begin;
    if (len < 1 || len > 3) return false;
    for (std::size_t i = p.begin; i < p.end; ++i) {
      if (!is_ascii_digit(token[i].cp)) return false;
    }
    return true;
  };
  std::size_t in_a_row = 0;
  for (const Piece& p : pieces) {
    in_a_row = small_number(p) ? in_a_row + 1 : 0;
    if (in_a_row >= 4) return true;
  }
  return false;
}

}  // namespace

bool is_hidden_char(char32_t cp) noexcept { return in_ranges(kHidden, cp); }

bool is_filtered_mark(char32_t cp) noexcept { return in_ranges(kMarks, cp); }

bool is_text_letter(char32_t cp) noexcept {
  // Setting bit 0x20 maps ASCII capitals to small letters, so one range test covers both.
  if (cp < 0x80) return (cp | 0x20) >= U'a' && (cp | 0x20) <= U'z';
  return u_isUAlphabetic(static_cast<UChar32>(cp)) != 0;
}

bool is_text_alphanumeric(char32_t cp) noexcept {
  if (cp < 0x80) return is_ascii_digit(cp) || is_text_letter(cp);
  if (is_text_letter(cp)) return true;
  // Number characters outside ASCII, such as a superscript two, count as alphanumeric here but not
  // as digits in the mixed-word test.
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string strip_hidden_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t marks = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char b = text[pos];
    // Bytes from 0x80 up fail this test whether char is signed or not, so they go on to be
    // decoded.
    if (b >= 0x20 && b < 0x7f) {  // printable ASCII: kept, and it ends a run
      out += b;
      marks = 0;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    if (is_hidden_char(cp)) continue;  // neither ends nor extends a run of marks
    if (is_filtered_mark(cp)) {
      ++marks;
      // The first two marks of a run stay and the third onwards go. A hidden character between
      // them doesn't restart the count.
      if (marks > 2) continue;
    } else {
      marks = 0;
    }
    out.append(text.data() + start, pos - start);
  }
  return out;
}

std::string fold_lookalike_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out += text[pos++];
      continue;
    }
    const std::size_t start = pos;
    // Decoding moves pos past the whole character, so the default case copies its bytes unchanged.
    // With U+3002 as the dot, "example" and "com" join into "example.com" for the later checks.
    switch (next_code_point(text, pos)) {
      case 0x0701:
      case 0x0702:
      case 0x2024:
      case 0x3002:
      case 0xFE52:
      case 0xFF0E:
      case 0xFF61:
        out += '.';
        break;
      case 0xFE6B:
      case 0xFF20:
        out += '@';
        break;
      default:
        out.append(text.data() + start, pos - start);
    }
  }
  return out;
}

std::optional<std::string_view> text_shape_checks(std::string_view text) {
  const std::string t = fold_lookalike_marks(text);

  // 1. Link.
  const std::string lower = to_lower_full(t);
  const std::string_view lv(lower);
  if (lv.find("://") != std::string_view::npos || lv.find("www.") != std::string_view::npos ||
      lv.find('@') != std::string_view::npos) {
    return TEXT_LINK;
  }

  // Taken from the folded text, not the lower-cased copy, because lower-casing can add code points
  // and change the counts below.
  const std::vector<Classified> cps = classify(t);
  const std::span<const Classified> all(cps);

  // 2. name.tld or IPv4, token by token.
  for (std::size_t i = 0; i < all.size();) {
    if (!is_token_char(all[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < all.size() && is_token_char(all[j])) ++j;
    if (token_has_address_shape(all.subspan(i, j - i))) return TEXT_WEB_OR_IP;
    i = j;
  }

  // 3. Long run of alphanumerics.
  std::size_t run = 0;
  for (const Classified& c : all) {
    run = c.alnum ? run + 1 : 0;
    // 24 in a row pass and 25 don't. Any other character, even a hyphen, starts the count again.
    if (run > 24) return TEXT_LONG_RUN;
  }

  // 4. Words mixing letters and digits.
  std::size_t total = 0;
  for (std::size_t i = 0; i < all.size();) {
    if (all[i].white) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < all.size() && !all[j].white) ++j;
    std::size_t core_begin = i, core_end = j;
    while (core_begin < core_end && !all[core_begin].alnum) ++core_begin;
    while (core_end > core_begin && !all[core_end - 1].alnum) --core_end;
    bool letter = false, digit = false;
    std::size_t alnum = 0;
    for (std::size_t k = core_begin; k < core_end; ++k) {
      letter = letter || all[k].letter;
      digit = digit || is_ascii_digit(all[k].cp);
      alnum += all[k].alnum ? 1 : 0;
    }
    // Only words with both a letter and an ASCII digit add to the sum, which runs over the whole
    // text. "ABCD1234 EFGH5678" gives 16 and passes; a further "IJ90" makes 20 and is refused.
    if (letter && digit) total += alnum;
    i = j;
  }
  if (total > 19) return TEXT_MIXED_WORDS;

  return std::nullopt;
}

std::optional<std::string_view> check_announcement_text(std::string_view text) {
  if (!is_valid_utf8(text)) return TEXT_HIDDEN;
  if (trim_white_space(text).empty()) return TEXT_EMPTY;
  // The limit is in code points, not bytes, so text in any script gets the same length.
  if (count_code_points(text) > ANNOUNCEMENT_TEXT_MAX_CHARS) return TEXT_OVER_400;
  if (text.find('\n') != std::string_view::npos) return TEXT_HIDDEN;
  // Any difference means a hidden character or a third mark in a run; both get the same answer.
  if (strip_hidden_chars(text) != text) return TEXT_HIDDEN;
  return text_shape_checks(text);
}

}  // namespace qnmk
