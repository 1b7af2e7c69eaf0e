// A data directory's access list on Windows; see directory_access.h.
#include "platform/windows_api.h"  // before aclapi.h, which would pull in the old Winsock

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/directory_access.h"
#include "platform/file_paths.h"

namespace drvvzt {
namespace {

using platform_detail::LastError;
using platform_detail::Utf8Of;
using platform_detail::WidePath;

// Deleter for buffers the system allocates for the caller, which ConvertStringSidToSidA,
// ConvertSidToStringSidA and GetNamedSecurityInfoW hand back to be freed with LocalFree.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// A SID in its own buffer.
using SidBytes = std::vector<unsigned char>;

SysError SidOfString(const char* text, SidBytes& sid) {
  PSID made = nullptr;
  if (!::ConvertStringSidToSidA(text, &made)) return LastError("ConvertStringSidToSidA", text);
  const std::unique_ptr<void, LocalFreer> owner(made);
  // Copies the SID's GetLengthSid bytes into the caller's buffer, so the system's copy can be
  // freed on return.
  sid.assign(static_cast<unsigned char*>(made), static_cast<unsigned char*>(made) + ::GetLengthSid(made));
  return {};
}

SysError SidOfAccount(const std::string& account, SidBytes& sid) {
  std::wstring wide;
  if (SysError error = WidePath("LookupAccountNameW", account, wide); !error.ok()) return error;
  // An empty name is refused as ERROR_NONE_MAPPED before any lookup, with the same function name
  // and path an unknown name gets.
  if (account.empty()) return SysError::Of(ERROR_NONE_MAPPED, "LookupAccountNameW", account);
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use{};
  // The first call only tells the sizes (and fails for an unknown name).
  if (!::LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use) &&
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return LastError("LookupAccountNameW", account);
  }
  // Second call with buffers of the sizes the first one reported; the domain text it fills is not
  // used afterwards.
  sid.assign(sid_size, 0);
  std::wstring domain(domain_size + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sid_size, domain.data(), &domain_size, &use)) {
    return LastError("LookupAccountNameW", account);
  }
  return {};
}

std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "(unreadable SID)";
  // The system's string is freed here only after the returned std::string has been built from it.
  const std::unique_ptr<void, LocalFreer> owner(text);
  return text;
}

// "DOMAIN\name", or empty when the SID has no name on this PC.
std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  // Names or domains longer than the 256-character buffers fail the lookup, and the entry is then
  // shown by its SID alone.
  if (!::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return {};
  const std::string account = Utf8Of(std::wstring_view(name, name_size));
  // On success the sizes are character counts without the terminating zero, so they bound the text
  // exactly; a SID with no domain gives the bare name.
  if (domain_size == 0) return account;
  return Utf8Of(std::wstring_view(domain, domain_size)) + "\\" + account;
}

// Each folder of dir from its root down, made when missing.
SysError MakeDirectories(const std::string& dir) {
  const std::size_t root = PathRootLength(dir);
  for (std::size_t at = root; at <= dir.size(); ++at) {
    // Only positions of a separator and the end of dir are considered; each gives the prefix
    // before it.
    if (at != dir.size() && !IsPathSeparator(dir[at])) continue;
    // Skips the root itself and empty parts, so doubled or trailing separators make no extra call:
    // for a dir ending in a separator the last folder is made once.
    if (at == root || IsPathSeparator(dir[at - 1])) continue;
    const std::string part = dir.substr(0, at);
    std::wstring wide;
    if (SysError error = WidePath("CreateDirectoryW", part, wide); !error.ok()) return error;
    if (::CreateDirectoryW(wide.c_str(), nullptr)) continue;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return LastError("CreateDirectoryW", part);
    // An existing folder is fine; an existing file of that name stops with ERROR_DIRECTORY.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError("GetFileAttributesW", part);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SysError::Of(ERROR_DIRECTORY, "CreateDirectoryW", part);
  }
  return {};
}

}  // namespace

SysError AccountSid(const std::string& account, std::string& sid) {
  SidBytes bytes;
  if (SysError error = SidOfAccount(account, bytes); !error.ok()) return error;
  sid = SidText(bytes.data());
  return {};
}

namespace {

// The access list RestrictDataDirectory sets, in its own buffer.
SysError BuildAccessList(const std::vector<std::string>& modify_accounts, std::vector<unsigned char>& acl_bytes) {
  struct Grant {
    SidBytes sid;
    DWORD rights;
  };
  // SYSTEM and Administrators come first with full control, each named account after them with
  // modify rights.
  std::vector<Grant> grants(2);
  if (SysError error = SidOfString("S-1-5-18", grants[0].sid); !error.ok()) return error;
  if (SysError error = SidOfString("S-1-5-32-544", grants[1].sid); !error.ok()) return error;
  grants[0].rights = grants[1].rights = kFullControlRights;
  for (const std::string& account : modify_accounts) {
    Grant grant{{}, kModifyRights};
    if (SysError error = SidOfAccount(account, grant.sid); !error.ok()) return error;
    bool listed = false;  // the operator may be the service's account too
    // Duplicates are found by comparing SID bytes: an account that resolves to SYSTEM,
    // Administrators or an earlier account adds no entry and keeps the rights already listed.
    for (const Grant& earlier : grants) listed = listed || earlier.sid == grant.sid;
    if (!listed) grants.push_back(std::move(grant));
  }

  // The list's size: its header plus, for each entry, ACCESS_ALLOWED_ACE without the DWORD that
  // SidStart occupies, plus the SID's own length.
  DWORD acl_size = sizeof(ACL);
  for (const Grant& grant : grants) {
    acl_size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + grant.sid.size());
  }
  acl_bytes.assign(acl_size, 0);
  auto* acl = reinterpret_cast<PACL>(acl_bytes.data());
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION)) return LastError("InitializeAcl", "");
  for (Grant& grant : grants) {
    // Entries go in grant order, each with the object and container inheritance bits so files and
    // folders below take it.
    if (!::AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByFilesAndFolders, grant.rights,
                                 grant.sid.data())) {
      return LastError("AddAccessAllowedAceEx", "");
    }
  }
  return {};
}

// The entries of a security descriptor's list as the system reads them.
SysError ReadDescriptor(PSECURITY_DESCRIPTOR descriptor, const std::string& path, DirectoryAccess& access) {
  // Starts empty so nothing from an earlier read carries over into the result.
  access = {};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return LastError("GetSecurityDescriptorControl", path);
  }
  access.is_protected = (control & SE_DACL_PROTECTED) != 0;
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  // An owner that cannot be read leaves owner_sid empty instead of failing the read.
  if (::GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) && owner != nullptr) {
    access.owner_sid = SidText(owner);
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted)) {
    return LastError("GetSecurityDescriptorDacl", path);
  }
  if (!present || acl == nullptr) {
    // No list at all lets everybody in: described as one entry for Everyone.
    access.entries.push_back({"S-1-1-0", "Everyone", true, kFullControlRights, 0});
    return {};
  }
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) return LastError("GetAce", path);
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry entry;
    // AceFlags holds both the inheritance bits and INHERITED_ACE, which DescribeDirectoryAccess
    // reads back.
    entry.inheritance = header->AceFlags;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both types share the layout: header, mask, the SID from SidStart on.
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      const PSID sid = &allowed->SidStart;
      entry.allowed = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
      entry.rights = allowed->Mask;
      entry.sid = SidText(sid);
      entry.account = AccountName(sid);
    } else {
      // Any other entry type is shown as a deny entry with zero rights and its type number in
      // place of the SID.
      entry.allowed = false;
      entry.sid = "(entry of type " + std::to_string(header->AceType) + ")";
    }
    access.entries.push_back(std::move(entry));
  }
  return {};
}

}  // namespace

SysError PlanDataDirectoryAccess(const std::vector<std::string>& modify_accounts, DirectoryAccess& planned) {
  std::vector<unsigned char> acl_bytes;
  if (SysError error = BuildAccessList(modify_accounts, acl_bytes); !error.ok()) return error;
  // An absolute descriptor in memory, never applied to a file; its list points into acl_bytes and
  // its owner into administrators, both alive until ReadDescriptor returns.
  SECURITY_DESCRIPTOR descriptor{};
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    return LastError("InitializeSecurityDescriptor", "");
  }
  if (!::SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl_bytes.data()), FALSE)) {
    return LastError("SetSecurityDescriptorDacl", "");
  }
  if (!::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return LastError("SetSecurityDescriptorControl", "");
  }
  SidBytes administrators;
  if (SysError error = SidOfString("S-1-5-32-544", administrators); !error.ok()) return error;
  if (!::SetSecurityDescriptorOwner(&descriptor, administrators.data(), FALSE)) {
    return LastError("SetSecurityDescriptorOwner", "");
  }
  // The empty path is what errors from the read carry, there being no directory.
  return ReadDescriptor(&descriptor, "", planned);
}

SysError RestrictDataDirectory(const std::string& dir, const std::vector<std::string>& modify_accounts) {
  std::vector<unsigned char> acl_bytes;
  if (SysError error = BuildAccessList(modify_accounts, acl_bytes); !error.ok()) {
    // Account lookups carry the account as their path; errors without one get dir instead.
    if (error.path.empty()) error.path = dir;
    return error;
  }
  // The list is built before any folder is made, so an unknown account leaves the disk unchanged.
  if (SysError error = MakeDirectories(dir); !error.ok()) return error;
  std::wstring wide;
  if (SysError error = WidePath("SetNamedSecurityInfoW", dir, wide); !error.ok()) return error;
  // Any user may make folders in %ProgramData%: one made there before the
  // install may be a junction to somewhere else, whose list would be
  // changed instead, and its maker would stay its owner, who may always
  // rewrite the list. A link is refused; the owner becomes Administrators.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError("GetFileAttributesW", dir);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return SysError::Of(ERROR_REPARSE_ATTRIBUTE_CONFLICT, "SetNamedSecurityInfoW", dir);
  }
  SidBytes administrators;
  if (SysError error = SidOfString("S-1-5-32-544", administrators); !error.ok()) return error;
  // Owner and list are set together; the protected flag cuts inheritance from the folder above,
  // and the group and audit list are not passed.
  const DWORD result = ::SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      administrators.data(), nullptr, reinterpret_cast<PACL>(acl_bytes.data()), nullptr);
  // SetNamedSecurityInfoW returns its error code rather than setting the last error, so it is
  // wrapped directly.
  if (result != ERROR_SUCCESS) return SysError::Of(static_cast<int>(result), "SetNamedSecurityInfoW", dir);
  return {};
}

SysError ReadDirectoryAccess(const std::string& dir, DirectoryAccess& access) {
  access = {};
  std::wstring wide;
  if (SysError error = WidePath("GetNamedSecurityInfoW", dir, wide); !error.ok()) return error;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result =
      ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &acl, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return SysError::Of(static_cast<int>(result), "GetNamedSecurityInfoW", dir);
  // acl points into descriptor, which is freed only after ReadDescriptor has read it.
  const std::unique_ptr<void, LocalFreer> owner(descriptor);
  return ReadDescriptor(descriptor, dir, access);
}

}  // namespace drvvzt
