// Files that only the current user may open: the announcement key file is
// created as one, and checked to still be one before it is used.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qnmk/platform/access_list.hpp"
#include "qnmk/platform/files.hpp"
#include "qnmk/platform/os_error.hpp"

namespace qnmk {

// The decision over an access list: true when it admits nobody but `user`.
// No list, an inherited (unprotected) list or an empty one admits others;
// inherit-only and denying entries are skipped; any other kind of entry, or
// an allowed entry naming someone else, admits others. What an allowed entry
// permits is not looked at: only whom it names.
bool access_list_admits_only(std::string_view user, const AccessListFacts& facts);

// A new file (refused when anything exists at the path, with the platform's
// file-exists error, the existing file untouched) opened for reading and
// writing, that the current user alone may open: mode 0600 whatever the
// umask, with no ACL entries inherited from its folder. It reaches the path,
// whole, when committed (NewFile).
std::expected<NewFile, OsError> create_user_only_file(const std::string& path);

// Whether the file's access list admits nobody but the current user; a file
// that cannot be inspected (missing, not reachable) is an error, not false.
std::expected<bool, OsError> only_user_can_open(const std::string& path);

}  // namespace qnmk
