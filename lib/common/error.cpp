/*
 * Builds the text of an error and its list of causes, and offers a separate path that prints a
 * message to stderr and ends the process with status 101.
 */
#include "qnmk/common/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qnmk {

namespace {

void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    out.append(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    out.append(indent);
    start = nl + 1;
  }
}

}  // namespace

void internal_error(std::string_view text) noexcept {
  // Flushing stdout first keeps output already printed ahead of the error text when both streams
  // go to the same terminal.
  std::fflush(stdout);
  std::fputs("Error: ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::exit(101);
}

std::string Error::report() const {
  std::string out = "Error: ";
  out += message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
      out += "\n    ";
      append_indented(out, causes_[0], "    ");
    } else {
      for (std::size_t i = 0; i < causes_.size(); ++i) {
        std::string number = std::to_string(i);
        out += '\n';
        // Numbers are right-aligned to five columns, so with ": " the text starts after seven
        // characters, matching the seven-space indent of continuation lines.
        if (number.size() < 5) out.append(5 - number.size(), ' ');
        out += number;
        out += ": ";
        append_indented(out, causes_[i], "       ");
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace qnmk
