// Who may use a station line's data directory (spool files, rescue/,
// drvvzt.ini, logs) on Windows: the installer (tools/drvvzt-setup/) makes it
// and gives it an access list of its own instead of the one it would inherit
// from %ProgramData%, which lets every user of the PC read and create files
// there. The list is protected (nothing inherited from above) and every entry
// in it is inherited by the files and folders made below:
//   full control  SYSTEM (S-1-5-18), Administrators (S-1-5-32-544)
//   modify        each account named (the operator's account or group, the
//                 service's account)
// and nobody else (no Users, no Authenticated Users, no CREATOR OWNER).
//
// Restricting, planning and reading back exist on Windows only
// (directory_access_win32.cpp); the description of a list read back is plain
// C++ (directory_access.cpp). Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace drvvzt {

// The rights of a directory entry, as Windows numbers them.
inline constexpr std::uint32_t kFullControlRights = 0x001F01FF;  // FILE_ALL_ACCESS
// Read, write, run and delete, without changing the access list or owner.
inline constexpr std::uint32_t kModifyRights = 0x001301BF;
// OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE: files and folders below take the entry.
inline constexpr std::uint32_t kInheritedByFilesAndFolders = 0x3;
// INHERITED_ACE: the entry came from the folder above.
inline constexpr std::uint32_t kEntryWasInherited = 0x10;

struct AccessEntry {
  std::string sid;      // "S-1-5-18"
  std::string account;  // "NT AUTHORITY\SYSTEM"; empty when the SID has no name here
  bool allowed = true;  // an allow entry; false: a deny entry
  std::uint32_t rights = 0;
  std::uint32_t inheritance = 0;  // the entry's flags (kInheritedByFilesAndFolders, kEntryWasInherited)

  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

struct DirectoryAccess {
  bool is_protected = false;  // nothing is inherited from the folder above
  std::string owner_sid;  // the owner, who may always rewrite the list; empty when there is none
  std::vector<AccessEntry> entries;  // in the list's order
};

// The SID of an account or group ("operator", "PC\operator",
// "NT AUTHORITY\LOCAL SERVICE"), as "S-1-5-...". An unknown name fails as
// LookupAccountNameW with the system's cause, the name as the error's path.
SysError AccountSid(const std::string& account, std::string& sid);

// Makes dir (and the folders above it) when missing and gives it the access
// list above, modify_accounts each resolved by AccountSid, and Administrators
// as its owner. Nothing is changed when a name is unknown; a directory that
// is a link (a junction made there before) is refused.
SysError RestrictDataDirectory(const std::string& dir, const std::vector<std::string>& modify_accounts);

// The access list RestrictDataDirectory would set, built the same way and
// read back from the security descriptor by the system's own calls: what an
// installer can show, and what a test can check where the file system does
// not keep a directory's list (Wine built without extended attributes makes
// one up from the Unix mode instead).
SysError PlanDataDirectoryAccess(const std::vector<std::string>& modify_accounts, DirectoryAccess& planned);

// The access list dir has now.
SysError ReadDirectoryAccess(const std::string& dir, DirectoryAccess& access);

// One line per entry, for drvvzt-setup's "access" and for test messages:
//   protected: yes
//   allow NT AUTHORITY\SYSTEM (S-1-5-18): full control, inherited by files and folders
std::string DescribeDirectoryAccess(const DirectoryAccess& access);

}  // namespace drvvzt
