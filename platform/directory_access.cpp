// The description of a directory's access list; see directory_access.h.
#include "platform/directory_access.h"

#include <cstdio>

namespace drvvzt {
namespace {

std::string RightsText(std::uint32_t rights) {
  // Only the two exact masks get names; any other mask, a subset included, prints in hex such as
  // rights 0x00120089.
  if (rights == kFullControlRights) return "full control";
  if (rights == kModifyRights) return "modify";
  char text[32];
  std::snprintf(text, sizeof text, "rights 0x%08X", static_cast<unsigned>(rights));
  return text;
}

std::string InheritanceText(std::uint32_t flags) {
  std::string text;
  // Bit 0x1 is the files bit and 0x2 the folders bit: both give files and folders, one alone names
  // which, neither adds nothing; the inherited-from-above note is added on its own.
  if ((flags & kInheritedByFilesAndFolders) == kInheritedByFilesAndFolders) {
    text = ", inherited by files and folders";
  } else if ((flags & kInheritedByFilesAndFolders) != 0) {
    text = (flags & 0x1) != 0 ? ", inherited by files only" : ", inherited by folders only";
  }
  if ((flags & kEntryWasInherited) != 0) text += ", from the folder above";
  return text;
}

}  // namespace

std::string DescribeDirectoryAccess(const DirectoryAccess& access) {
  std::string text = std::string("protected: ") + (access.is_protected ? "yes" : "no") + "\n";
  if (!access.owner_sid.empty()) text += "owner: " + access.owner_sid + "\n";
  if (access.entries.empty()) text += "(no entries: nobody has access)\n";
  for (const AccessEntry& entry : access.entries) {
    text += entry.allowed ? "allow " : "deny ";
    // The account name with its SID in parentheses, or the SID alone when no name was found.
    text += entry.account.empty() ? entry.sid : entry.account + " (" + entry.sid + ")";
    text += ": " + RightsText(entry.rights) + InheritanceText(entry.inheritance) + "\n";
  }
  return text;
}

}  // namespace drvvzt
