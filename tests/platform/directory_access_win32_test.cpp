// A line's data directory restricted to its own access list: the entries
// exactly, in order, the list protected from inheriting %ProgramData%'s, as
// the system's own calls read them from the list built; the same read back
// from the directory where the file system keeps it (Windows; a Wine that
// stores security descriptors in extended attributes); a name that resolves
// to no account refused with its cause before anything is made.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/directory_access.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

constexpr char kLocalService[] = "NT AUTHORITY\\LOCAL SERVICE";
constexpr char kLocalServiceSid[] = "S-1-5-19";

std::string CurrentUser() {
  wchar_t name[256];
  DWORD size = 256;
  if (!::GetUserNameW(name, &size)) return {};
  std::string utf8(4 * size, '\0');
  utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(),
                                                             static_cast<int>(utf8.size()), nullptr, nullptr)));
  if (!utf8.empty()) utf8.pop_back();  // the terminating zero
  return utf8;
}

// The entries as SID, kind, rights and flags: account names differ between
// Windows languages, the SIDs do not.
struct Entry {
  std::string sid;
  bool allowed;
  std::uint32_t rights;
  std::uint32_t inheritance;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.sid << (e.allowed ? " allow " : " deny ") << std::hex << e.rights << " flags " << e.inheritance;
  }
};

std::vector<Entry> Entries(const DirectoryAccess& access) {
  std::vector<Entry> entries;
  for (const AccessEntry& entry : access.entries) {
    entries.push_back({entry.sid, entry.allowed, entry.rights, entry.inheritance});
  }
  return entries;
}

class DirectoryAccessTest : public ::testing::Test {
protected:
  void SetUp() override {
    user_ = CurrentUser();
    ASSERT_FALSE(user_.empty());
    ASSERT_TRUE(AccountSid(user_, user_sid_).ok());
  }

  testing::TempDir temp_;
  std::string user_;
  std::string user_sid_;
};

TEST_F(DirectoryAccessTest, AccountsResolveToTheirSids) {
  std::string sid;
  ASSERT_TRUE(AccountSid(kLocalService, sid).ok());
  EXPECT_EQ(sid, kLocalServiceSid);
  EXPECT_EQ(user_sid_.rfind("S-1-5-21-", 0), 0u) << user_sid_;
}

TEST_F(DirectoryAccessTest, ListHasExactlyItsOwnProtectedEntries) {
  DirectoryAccess planned;
  const SysError error = PlanDataDirectoryAccess({user_, kLocalService}, planned);
  ASSERT_TRUE(error.ok()) << error.Text();
  EXPECT_TRUE(planned.is_protected) << DescribeDirectoryAccess(planned);
  EXPECT_EQ(planned.owner_sid, "S-1-5-32-544") << DescribeDirectoryAccess(planned);
  const std::vector<Entry> expected{
      {"S-1-5-18", true, kFullControlRights, kInheritedByFilesAndFolders},
      {"S-1-5-32-544", true, kFullControlRights, kInheritedByFilesAndFolders},
      {user_sid_, true, kModifyRights, kInheritedByFilesAndFolders},
      {kLocalServiceSid, true, kModifyRights, kInheritedByFilesAndFolders},
  };
  EXPECT_EQ(Entries(planned), expected) << DescribeDirectoryAccess(planned);
  const std::string described = DescribeDirectoryAccess(planned);
  EXPECT_EQ(described.rfind("protected: yes\n", 0), 0u) << described;
  EXPECT_NE(described.find("(S-1-5-18): full control, inherited by files and folders\n"), std::string::npos)
      << described;
  EXPECT_NE(described.find("(S-1-5-19): modify, inherited by files and folders\n"), std::string::npos) << described;
}

// The operator may be the service's account: one entry each.
TEST_F(DirectoryAccessTest, AnAccountNamedTwiceIsListedOnce) {
  DirectoryAccess planned;
  ASSERT_TRUE(PlanDataDirectoryAccess({kLocalService, kLocalService}, planned).ok());
  const std::vector<Entry> expected{
      {"S-1-5-18", true, kFullControlRights, kInheritedByFilesAndFolders},
      {"S-1-5-32-544", true, kFullControlRights, kInheritedByFilesAndFolders},
      {kLocalServiceSid, true, kModifyRights, kInheritedByFilesAndFolders},
  };
  EXPECT_EQ(Entries(planned), expected) << DescribeDirectoryAccess(planned);
}

// On the disk, restricted twice (a second install of the line for another
// operator): the list read back is the second one exactly.
TEST_F(DirectoryAccessTest, RestrictedDirectoryReadsBackAsPlanned) {
  // Folders above that do not exist yet are made, as %ProgramData%\drvvzt on a fresh PC.
  const std::string dir = temp_.File("ProgramData/drvvzt/line1");
  const SysError error = RestrictDataDirectory(dir, {user_, kLocalService});
  ASSERT_TRUE(error.ok()) << error.Text();
  DirectoryAccess access;
  const SysError read = ReadDirectoryAccess(dir, access);
  ASSERT_TRUE(read.ok()) << read.Text();
  if (testing::UnderWine() && !access.is_protected) {
    GTEST_SKIP() << "this Wine keeps no security descriptor of a file (its wineserver has no extended-attribute "
                    "support) and makes the list up from the Unix mode:\n"
                 << DescribeDirectoryAccess(access);
  }
  DirectoryAccess planned;
  ASSERT_TRUE(PlanDataDirectoryAccess({user_, kLocalService}, planned).ok());
  EXPECT_TRUE(access.is_protected);
  EXPECT_EQ(Entries(access), Entries(planned)) << DescribeDirectoryAccess(access);
  // Whoever made the folder before may not rewrite its list.
  EXPECT_EQ(access.owner_sid, "S-1-5-32-544") << DescribeDirectoryAccess(access);

  ASSERT_TRUE(RestrictDataDirectory(dir, {kLocalService}).ok());
  ASSERT_TRUE(ReadDirectoryAccess(dir, access).ok());
  ASSERT_TRUE(PlanDataDirectoryAccess({kLocalService}, planned).ok());
  EXPECT_TRUE(access.is_protected);
  EXPECT_EQ(Entries(access), Entries(planned)) << DescribeDirectoryAccess(access);
}

TEST_F(DirectoryAccessTest, UnknownAccountIsRefusedWithItsCauseAndNothingIsMade) {
  DirectoryAccess planned;
  const SysError plan_error = PlanDataDirectoryAccess({"no-such-operator-7731"}, planned);
  EXPECT_EQ(plan_error.call, "LookupAccountNameW");
  EXPECT_EQ(plan_error.path, "no-such-operator-7731");

  const std::string dir = temp_.File("line3");
  const SysError error = RestrictDataDirectory(dir, {user_, "no-such-operator-7731"});
  EXPECT_EQ(error.call, "LookupAccountNameW");
  EXPECT_EQ(error.path, "no-such-operator-7731");
  EXPECT_EQ(error.error_number, ERROR_NONE_MAPPED);
  EXPECT_TRUE(error.Is(ErrorKind::kNotFound));
  EXPECT_NE(error.Text().find("no-such-operator-7731: "), std::string::npos) << error.Text();
  EXPECT_EQ(::GetFileAttributesA(dir.c_str()), INVALID_FILE_ATTRIBUTES) << "made despite the unknown account";
}

TEST_F(DirectoryAccessTest, AFileInTheWayIsNoDirectory) {
  temp_.Write("taken", "x");
  const SysError error = RestrictDataDirectory(temp_.File("taken"), {user_});
  EXPECT_TRUE(error.Is(ErrorKind::kNotDirectory)) << error.Text();
}

}  // namespace
}  // namespace drvvzt
