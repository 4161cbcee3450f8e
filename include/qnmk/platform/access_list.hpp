// Who may open a file, as an access list: the facts the user-only check
// reads, taken from POSIX mode bits and the file's POSIX ACL (libacl).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qnmk/platform/os_error.hpp"

namespace qnmk {

// Entry types and flags, numbered as the access-control entries they stand for.
inline constexpr std::uint8_t ACCESS_ALLOWED_ENTRY = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ENTRY = 1;
inline constexpr std::uint8_t ACCESS_DENIED_OBJECT_ENTRY = 6;
inline constexpr std::uint8_t ACCESS_DENIED_CALLBACK_ENTRY = 10;
inline constexpr std::uint8_t ACCESS_DENIED_CALLBACK_OBJECT_ENTRY = 12;
inline constexpr std::uint8_t MAX_KNOWN_ENTRY_TYPE = 12;
inline constexpr std::uint8_t INHERIT_ONLY_ENTRY = 0x08;

struct AccessEntry {
  std::uint8_t type = ACCESS_ALLOWED_ENTRY;
  std::uint8_t flags = 0;
  std::string identity;  // whom an allowed entry names

  bool operator==(const AccessEntry&) const = default;
};

struct AccessListFacts {
  bool has_list = false;
  bool is_protected = false;  // nothing inherited into it
  std::vector<AccessEntry> entries;

  bool operator==(const AccessListFacts&) const = default;
};

// The identity of the running user: the effective uid in decimal.
std::string current_user_identity();

// The identity that names a uid, and ones that can never equal any uid's.
std::string user_identity(uid_t uid);
std::string group_identity(gid_t gid);  // "group:<gid>"
inline constexpr const char* EVERYONE_IDENTITY = "everyone";

// The facts of the file at `path` (symbolic links followed, as opening does):
// an allowed entry for the owner, for the owning group (or, with an extended
// ACL, the group class) and for everyone else, each present when its mode
// bits are non-zero, then an allowed entry for each named user and group of
// the ACL, whatever its permissions. A mode is never inherited at run time,
// so the list is always there and protected. A file system without ACLs
// gives the mode entries alone.
std::expected<AccessListFacts, OsError> read_access_list(const std::string& path);

// Replaces the access ACL of an open file by the one its mode alone
// describes, dropping named entries a default ACL of its folder put there.
// A file system without ACLs needs nothing and succeeds.
std::expected<void, OsError> reset_access_list(int fd, mode_t mode);

}  // namespace qnmk
