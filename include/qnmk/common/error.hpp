// The command error: a message and an ordered chain of causes.
//
// The key tool builds one in three ways: a message of its own with no cause,
// a context message wrapped around an inner error (which becomes the first
// cause, its own causes following), or a typed error of a lower layer taken
// over unchanged (its display text becomes the message, its source chain the
// causes). `report` lays the chain out as the tool prints it on failure.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnmk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // A message error: a text of its own, no cause.
  static Error message(std::string text) { return Error(std::move(text)); }

  // A context error: `text` wrapped around `inner`.
  static Error context(std::string text, const Error& inner) {
    std::vector<std::string> causes;
    causes.reserve(inner.causes_.size() + 1);
    causes.push_back(inner.message_);
    causes.insert(causes.end(), inner.causes_.begin(), inner.causes_.end());
    return Error(std::move(text), std::move(causes));
  }

  const std::string& text() const noexcept { return message_; }
  const std::vector<std::string>& causes() const noexcept { return causes_; }

  // The error report: "Error: " and the message; then, when there are
  // causes, an empty line, "Caused by:" and one line per cause (indented four
  // spaces when there is one, numbered from 0 in five columns when there are
  // more; continuation lines indented 4 or 7); then a final line feed.
  std::string report() const;

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Ends the run on a failure that cannot happen with valid inputs (a library
// refusing to sign with a valid key, say): "Error: " and the text on standard
// error, exit status 101. Nothing is returned, so no caller can go on.
[[noreturn]] void internal_error(std::string_view text) noexcept;

// Shorthand for returning a failure.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_message(std::string text) {
  return std::unexpected<Error>(Error::message(std::move(text)));
}

}  // namespace qnmk
