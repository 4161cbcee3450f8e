/*
 * Checks, decodes, encodes, trims and escapes UTF-8. valid_sequence is the one judge of what is
 * well formed: validation, decoding and lossy replacement all call it, so they agree on where a
 * bad sequence ends. Trimming and escaping work on decoded code points and ask ICU for their
 * properties. debug_quote chains the parts, repairing the bytes first and then escaping one code
 * point at a time.
 */
#include "qnmk/common/unicode.hpp"

#include <unicode/uchar.h>

namespace qnmk {

namespace {

constexpr char32_t kReplacement = 0xfffd;

// Length of the valid sequence starting at p[i], or 0 when it is invalid
// (the maximal invalid prefix then has length `bad`, at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // These bounds apply to the second byte only. E0 and F0 raise the lower one to bar overlong
  // forms, ED lowers the upper one to bar surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 2;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 3;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xbf;
    if (t < l || t > h) return 0;
    // Counts the bytes accepted so far. For E2 82 41 the first two pass and 41 fails, so bad is 2
    // and the 41 is decoded afresh as a letter.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
  // At the end pos does not move, so a loop has to test pos against the size itself or it would
  // never finish.
  if (pos >= s.size()) return kReplacement;
  std::size_t bad = 1;
  const std::size_t n = valid_sequence(s, pos, bad);
  if (n == 0) {
    // Never reads past the end: a cut or invalid sequence is one U+FFFD,
    // the same part that lossy_utf8 replaces.
    pos += bad;
    return kReplacement;
  }
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  if (n == 1) {
    ++pos;
    return c;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0f, so
  // cp goes from 0x2 to 0x82 to 0x20ac.
  char32_t cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3f);
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::size_t count_code_points(std::string_view utf8) noexcept {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes, which equals the number of code points only
  // when the input is valid UTF-8.
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

bool is_white_space(char32_t cp) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

std::string_view trim_white_space_start(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_code_point(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_white_space_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    // The last code point starts at most three continuation bytes back; what
    // does not decode as one sequence ending exactly at `end` is not white
    // space, so trimming stops there.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    std::size_t p = start;
    const char32_t cp = next_code_point(s.substr(0, end), p);
    if (p != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) noexcept {
  return trim_white_space_end(trim_white_space_start(s));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) {
      // One bad byte can become these three, so the result may outgrow the size reserved above.
      out += "\xef\xbf\xbd";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

bool debug_escapes(char32_t cp) noexcept {
  // The plain space is itself a U_SPACE_SEPARATOR and would be escaped by the switch below.
  if (cp == U' ') return false;
  const auto c = static_cast<UChar32>(cp);
  // Combining marks would visually join the character or quote before them, so they are escaped
  // whatever their general category.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

void append_debug_escaped(std::string& out, char32_t cp, char32_t quote) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  switch (cp) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  // Only the quote in use gets a backslash: char_literal passes the single quote and debug_quote
  // the double one, and each leaves the other as it stands.
  if (cp == quote) {
    out += '\\';
    append_utf8(out, cp);
  } else if (debug_escapes(cp)) {
    std::string hex;
    for (char32_t v = cp; v != 0; v >>= 4) hex.insert(hex.begin(), kHexDigits[v & 0xf]);
    out += "\\u{" + hex + "}";
  } else {
    append_utf8(out, cp);
  }
}

std::string debug_quote(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) append_debug_escaped(out, next_code_point(text, pos), U'"');
  out += '"';
  return out;
}

}  // namespace qnmk
