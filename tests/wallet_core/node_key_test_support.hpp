// Shared fixtures of the node key tests: a scratch folder, whole-file
// helpers and the fixed inputs of the golden encrypted file.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"

namespace qnmk::nodekey_test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qnmk-nodekey-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline int mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline SecpSecret secret_of(std::string_view hex) {
  std::array<std::uint8_t, 32> b{};
  if (!hex_decode_into(hex, b)) std::abort();
  return SecpSecret(b);
}

// The golden file's inputs: small costs keep every derivation quick.
inline constexpr std::string_view kGoldenSecretHex = "e91671c46231f833a6406ccbea0e3e392c76c167bac1cb013f6f1013980455c2";
inline constexpr std::string_view kGoldenPassword = "correct horse battery";
inline constexpr KdfParams kGoldenParams{64, 1, 1};

inline std::array<std::uint8_t, 16> golden_salt() {
  std::array<std::uint8_t, 16> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}
inline std::array<std::uint8_t, 24> golden_nonce() {
  std::array<std::uint8_t, 24> n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(0x20 + i);
  return n;
}

inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline ByteView as_bytes(std::string_view t) { return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}; }

}  // namespace qnmk::nodekey_test
