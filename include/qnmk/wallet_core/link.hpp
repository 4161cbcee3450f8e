// The text rule of announcements: one short visible line with nothing shaped
// like a link, a web or IP address, or an address or key, whole or split.
//
// Every refusal is one of the fixed reason texts below; the announcement
// validator shows it after "the text ".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qnmk {

inline constexpr std::string_view TEXT_EMPTY = "is empty";
inline constexpr std::string_view TEXT_OVER_400 = "is over 400 characters";
inline constexpr std::string_view TEXT_HIDDEN = "has a line break or a hidden or direction-changing character";
inline constexpr std::string_view TEXT_LINK = "looks like it holds a link";
inline constexpr std::string_view TEXT_WEB_OR_IP =
    "has something shaped like a web or IP address (name.tld, 1.2.3.4)";
inline constexpr std::string_view TEXT_LONG_RUN = "has a long run of letters and digits, like an address or key";
inline constexpr std::string_view TEXT_MIXED_WORDS =
    "has too many words mixing letters and digits, like an address split into groups";

// The longest text, in code points.
inline constexpr std::size_t ANNOUNCEMENT_TEXT_MAX_CHARS = 400;

// Code points that are dropped as hidden: controls, invisible and
// direction-changing format characters, fillers, tags and variation
// selectors (23 ranges, 470 code points).
bool is_hidden_char(char32_t cp) noexcept;

// Combining marks whose runs are cut to 2 (5 ranges).
bool is_filtered_mark(char32_t cp) noexcept;

// The character classes of the shape checks (ICU's Unicode data).
bool is_text_letter(char32_t cp) noexcept;        // Alphabetic
bool is_text_alphanumeric(char32_t cp) noexcept;  // Alphabetic, or Nd, Nl, No

// The announcement text rule: nothing when it passes, else the reason.
// The text must be valid UTF-8; anything else is refused as hidden.
std::optional<std::string_view> check_announcement_text(std::string_view text);

// The shape heuristics (link, name.tld / IPv4, long run, mixed words), on
// valid UTF-8.
std::optional<std::string_view> text_shape_checks(std::string_view text);

// The text without hidden code points and with runs of filtered marks cut
// to 2 (valid UTF-8 in, valid UTF-8 out).
std::string strip_hidden_chars(std::string_view text);

// The text with look-alike full stops written "." and look-alike at signs "@".
std::string fold_lookalike_marks(std::string_view text);

}  // namespace qnmk
