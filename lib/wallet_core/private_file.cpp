/*
 * Creates files meant for one user and decides from a file's access list whether anyone else is
 * let in, refusing whatever it cannot interpret.
 */
#include "qnmk/wallet_core/private_file.hpp"

namespace qnmk {

namespace {

bool is_denying(std::uint8_t type) noexcept {
  return type == ACCESS_DENIED_ENTRY || type == ACCESS_DENIED_OBJECT_ENTRY || type == ACCESS_DENIED_CALLBACK_ENTRY ||
         type == ACCESS_DENIED_CALLBACK_OBJECT_ENTRY;
}

}  // namespace

bool access_list_admits_only(std::string_view user, const AccessListFacts& facts) {
  // A file without a list is open to everyone, and an unprotected list can take in entries from
  // its parent folder.
  if (!facts.has_list || !facts.is_protected || facts.entries.empty()) return false;
  for (const AccessEntry& e : facts.entries) {
    // Such an entry applies to children only, not to this object.
    if ((e.flags & INHERIT_ONLY_ENTRY) != 0) continue;
    if (e.type > MAX_KNOWN_ENTRY_TYPE) return false;
    if (is_denying(e.type)) continue;
    // Only the plain allow type is understood; conditional and object grants count as failures,
    // even for this user.
    if (e.type != ACCESS_ALLOWED_ENTRY) return false;
    if (e.identity != user) return false;
  }
  return true;
}

std::expected<NewFile, OsError> create_user_only_file(const std::string& path) {
  // Every new file gets its mode exactly and an ACL that matches it.
  return NewFile::create(path, 0600);
}

std::expected<bool, OsError> only_user_can_open(const std::string& path) {
  const std::string user = current_user_identity();
  auto facts = read_access_list(path);
  if (!facts) return std::unexpected(facts.error());
  return access_list_admits_only(user, *facts);
}

}  // namespace qnmk
