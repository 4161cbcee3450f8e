// The tool's two output streams. Every line a handler prints ends with a
// line feed; the texts given here carry their own.
#pragma once

#include <cstdio>
#include <string_view>

namespace qnmk::keytool {

inline void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

inline void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace qnmk::keytool
