// Reading and writing "drvvzt.ini" values.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"

namespace drvvzt {
namespace {

using testing::TempDir;

TEST(IniFileRead, LookupRules) {
  TempDir dir;
  // The text mixes CRLF and LF endings and ends without a line end. It also holds a comment, a
  // line without "=", a duplicated key and a second [MAIN] header, so each lookup rule below has a
  // line to act on.
  dir.Write("drvvzt.ini",
            "; a comment line\r\n"
            "[Main]\r\n"
            "  FirstNumber =  0x10  \r\n"
            "Empty=\r\n"
            ";Log=1\r\n"
            "garbage line without equals\r\n"
            "Dup=first\r\n"
            "Dup=second\r\n"
            "[Other]\n"
            "k=v\n"
            "[MAIN]\n"
            "Late=1\n"
            "[Razdels]\n"
            "1234_1=5678\n"
            "Last=no line end");
  const std::string ini = dir.File("drvvzt.ini");
  // Only the first occurrence of a key or a section counts. So "Dup" reads "first", and "Late",
  // under the repeated [MAIN], falls back to "dflt".
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"main", "firstnumber", "0x10"},  // case-blind names, blanks trimmed
      {"MAIN", "Empty", ""},            // present but empty is not the default
      {"main", "Log", "dflt"},          // commented out
      {"main", "Dup", "first"},
      {"other", "K", "v"},
      {"main", "Late", "dflt"},  // a section that appears again is ignored
      {"main", "1234_1", "dflt"},  // belongs to another section
      {"Razdels", "1234_1", "5678"},
      {"razdels", "Last", "no line end"},
      {"missing", "FirstNumber", "dflt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadIniString(ini, c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
  }
  // A file that does not exist is no error for a lookup: it gives the default.
  EXPECT_EQ(ReadIniString(dir.File("absent.ini"), "main", "ComPort", "COM255"), "COM255");
}

TEST(IniFileRead, LongValueIsCutAndGarbageIsHarmless) {
  TempDir dir;
  std::string binary(5000, '\0');
  // 7 is odd, so i * 7 taken to a byte runs through all 256 byte values every 256 steps. The 5000
  // bytes therefore include NUL, line ends, "[" and "=" on both sides of the one real section.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  dir.Write("drvvzt.ini", binary + "\n[main]\nPathForSoob=" + std::string(5000, 'x') + "\n" + binary);
  // A value of 5000 characters comes back as its first 2047, so a lookup caps a long value rather
  // than failing.
  EXPECT_EQ(ReadIniString(dir.File("drvvzt.ini"), "main", "PathForSoob", ""), std::string(2047, 'x'));
}

// Windows Notepad saves UTF-8 with a byte-order mark in front of the first
// line; that line is still the header it looks like.
TEST(IniFileRead, ByteOrderMarkBeforeTheFirstSection) {
  TempDir dir;
  dir.Write("drvvzt.ini", "\xEF\xBB\xBF[main]\r\nComPort=COM5\r\n[ComPorts]\r\nCOM5=/dev/x\r\n");
  EXPECT_EQ(ReadIniString(dir.File("drvvzt.ini"), "main", "ComPort", "COM255"), "COM5");
  // The marked header is also not listed as a malformed one.
  EXPECT_TRUE(IniContent::Parse("\xEF\xBB\xBF[main]\nk=v\n").MalformedHeaders().empty());
}

TEST(IniFileRead, LinesThatLookLikeHeadersButAreNone) {
  const IniContent content = IniContent::Parse(
      "[main]\n"
      "ComPort=COM5\n"
      "  [ServerHost\n"            // 3: no closing bracket
      "Address=192.0.2.1\n"
      "x[Razdels]\n"               // 5: something before the bracket
      "Path=[brackets] in a value\n"
      "; [commented]\n"
      "[Razdels]\n"
      "\xEF\xBB\xBF[ComPorts]\n");  // 9: a mark that is not the file's first bytes
  // Line numbers count from 1 within the parsed text. A "[" inside a value and a header after ";"
  // are a key line and a comment, so only three lines are reported.
  ASSERT_EQ(content.MalformedHeaders().size(), 3u);
  const MalformedHeader& first = content.MalformedHeaders()[0];
  EXPECT_EQ(first.line, 3u);
  // The reported text has the line's leading blanks trimmed.
  EXPECT_EQ(first.text, "[ServerHost");
  EXPECT_EQ(first.reason, "no closing \"]\"");
  EXPECT_EQ(first.keys_go_to, "main");
  EXPECT_EQ(content.MalformedHeaders()[1].line, 5u);
  EXPECT_EQ(content.MalformedHeaders()[1].reason, "text before \"[\"");
  EXPECT_EQ(content.MalformedHeaders()[2].line, 9u);
  // keys_go_to names the section the following keys still land in: here the last real header
  // above, [Razdels].
  EXPECT_EQ(content.MalformedHeaders()[2].keys_go_to, "Razdels");
  // What the lookups make of it is unchanged: the keys stay in the section above.
  EXPECT_EQ(content.ReadString("main", "Address", ""), "192.0.2.1");
  EXPECT_EQ(content.ReadString("ServerHost", "Address", "none"), "none");
  // Before any section the keys belong nowhere.
  EXPECT_EQ(IniContent::Parse("[main\nk=v\n").MalformedHeaders().at(0).keys_go_to, "");
}

// A log pasted into the file by mistake must neither stall the start nor be
// written back: over the limit the file is refused before it is read.
TEST(IniFileRead, FileOverTheLimitIsRefused) {
  TempDir dir;
  const std::string ini = dir.File("drvvzt.ini");
  const std::string head = "[main]\nComPort=COM5\n";
  struct Case {
    std::int64_t size;
    bool refused;
  } cases[] = {{kMaxIniFileBytes, false}, {kMaxIniFileBytes + 1, true}, {3 * kMaxIniFileBytes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The ";" padding is one comment line that brings the file to exactly c.size bytes, so ComPort
    // stays the only key in every case.
    dir.Write("drvvzt.ini", head + std::string(static_cast<std::size_t>(c.size) - head.size(), ';'));
    std::string text;
    const auto error = ReadIniFile(ini, text);
    EXPECT_EQ(ReadIniString(ini, "main", "ComPort", "COM255"), c.refused ? "COM255" : "COM5");
    if (!c.refused) {
      EXPECT_FALSE(error);
      EXPECT_EQ(static_cast<std::int64_t>(text.size()), c.size);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(text.empty());
    // The message gives the path, the measured size and the limit, 1048576.
    EXPECT_EQ(error->Text(), ini + ": " + std::to_string(c.size) + " bytes, more than the limit of 1048576");
    const std::string before = dir.Read("drvvzt.ini");
    // The write must fail and leave the oversized file byte for byte as it was.
    EXPECT_FALSE(WriteIniString(ini, "main", "ComPort", "COM7"));
    EXPECT_TRUE(dir.Read("drvvzt.ini") == before) << "a refused file is not rewritten";
  }
}

// The size from the file's state may be out of date (the file grows while it
// is read): the read itself stops one byte past the limit.
TEST(IniFileRead, ReadsNoMoreThanTheLimitAndOneByte) {
  TempDir dir;
  dir.Write("drvvzt.ini", std::string(static_cast<std::size_t>(2 * kMaxIniFileBytes), 'x'));
  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(dir.File("drvvzt.ini")).ok());
  std::string text;
  // ReadIniText is told the file is 10 bytes, far below its real size of twice the limit, so only
  // the read's own cap can catch it. It stops after 1048577 bytes, one past the limit, yet reports
  // the file's real size.
  const auto error = ReadIniText(file, 10, text);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->TooLarge());
  EXPECT_EQ(error->size, 2 * kMaxIniFileBytes);
  EXPECT_EQ(file.BytesRead(), static_cast<std::uint64_t>(kMaxIniFileBytes + 1));
}

TEST(IniFileRead, FileThatCannotBeReadNamesTheCall) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("drvvzt.ini"));
  std::string text;
  const auto error = ReadIniFile(dir.File("drvvzt.ini"), text);
  ASSERT_TRUE(error);
  // The expected message is the platform's read call for a directory, the path, and the system
  // text for kIsDirectory.
  EXPECT_EQ(error->Text(), std::string(testing::kSystem.directory_read_call) + " " + dir.File("drvvzt.ini") + ": " +
                              SystemErrorText(SystemErrorOfKind(ErrorKind::kIsDirectory)));
  // Once the read fails, a lookup gives the default and a write is refused.
  EXPECT_EQ(ReadIniString(dir.File("drvvzt.ini"), "main", "ComPort", "COM255"), "COM255");
  EXPECT_FALSE(WriteIniString(dir.File("drvvzt.ini"), "main", "ComPort", "COM7"));
  // ReadIniFile reports a missing file as an error with cause kNotFound, while ReadIniString turns
  // the same case into the default.
  EXPECT_TRUE(ReadIniFile(dir.File("absent.ini"), text)->cause.Is(ErrorKind::kNotFound));
}

TEST(IniFileWrite, CreatesMissingFileWithOnlyThatKey) {
  TempDir dir;
  ASSERT_TRUE(WriteIniString(dir.File("drvvzt.ini"), "main", "ComPort", "COM3"));
  // A new file gets "\n" endings and the header spelled as the caller gave it.
  EXPECT_EQ(dir.Read("drvvzt.ini"), "[main]\nComPort=COM3\n");
}

TEST(IniFileWrite, ReplacesOrAddsAndKeepsOtherLines) {
  TempDir dir;
  const std::string before =
      "; settings\r\n[main]\r\ncomport = COM1\r\nLog=1\r\n\r\n[ServerHost]\r\nPort=1\r\n";
  // A replaced key keeps the file's spelling ("comport") but loses the blanks round "=". A new key
  // goes after its section's last key, before the blank line. A new section goes at the end. Each
  // uses the file's CRLF endings.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
  } cases[] = {
      {"Main", "ComPort", "COM7",
       "; settings\r\n[main]\r\ncomport=COM7\r\nLog=1\r\n\r\n[ServerHost]\r\nPort=1\r\n"},
      {"ServerHost", "Address", "10.1.1.1",
       "; settings\r\n[main]\r\ncomport = COM1\r\nLog=1\r\n\r\n[ServerHost]\r\nPort=1\r\nAddress=10.1.1.1\r\n"},
      {"main", "SendT8", "0",
       "; settings\r\n[main]\r\ncomport = COM1\r\nLog=1\r\nSendT8=0\r\n\r\n[ServerHost]\r\nPort=1\r\n"},
      {"Razdels", "1_1", "2", before + "[Razdels]\r\n1_1=2\r\n"},
  };
  for (const auto& c : cases) {
    dir.Write("drvvzt.ini", before);
    ASSERT_TRUE(WriteIniString(dir.File("drvvzt.ini"), c.section, c.key, c.value));
    EXPECT_EQ(dir.Read("drvvzt.ini"), c.expected) << c.key;
    // Each write is read back, so the lookup finds exactly what was written.
    EXPECT_EQ(ReadIniString(dir.File("drvvzt.ini"), c.section, c.key, "?"), c.value);
  }
}

TEST(IniFileWrite, KeepsTheByteOrderMarkAndFindsTheSectionBehindIt) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  // The mark stays in front and the header behind it is still found. A file holding only the mark
  // gets the new section after it with "\n" endings, as a missing file does.
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {bom + "[main]\r\nComPort=COM1\r\nLog=1\r\n", bom + "[main]\r\nComPort=COM7\r\nLog=1\r\n"},
      {bom + "[Main]\nLog=1\n", bom + "[Main]\nLog=1\nComPort=COM7\n"},
      {bom, bom + "[main]\nComPort=COM7\n"},
  };
  for (const auto& c : cases) {
    dir.Write("drvvzt.ini", c.before);
    ASSERT_TRUE(WriteIniString(dir.File("drvvzt.ini"), "main", "ComPort", "COM7"));
    EXPECT_EQ(dir.Read("drvvzt.ini"), c.after);
    EXPECT_EQ(ReadIniString(dir.File("drvvzt.ini"), "main", "ComPort", ""), "COM7");
  }
}

TEST(IniFileWrite, LastLineWithoutLineEnd) {
  TempDir dir;
  dir.Write("drvvzt.ini", "[main]\nLog=1");
  ASSERT_TRUE(WriteIniString(dir.File("drvvzt.ini"), "main", "ComPort", "COM2"));
  // The unended last line gets a "\n" first, so the new key does not join "Log=1".
  EXPECT_EQ(dir.Read("drvvzt.ini"), "[main]\nLog=1\nComPort=COM2\n");
}

TEST(IniFileWrite, RefusesTextThatWouldReadBackAsOtherLines) {
  TempDir dir;
  const std::string ini = dir.File("drvvzt.ini");
  // Each argument would read back as other lines. A line end in the value starts a new section,
  // "]" ends a header early, "=" splits a key, and a leading ";" makes a comment.
  EXPECT_FALSE(WriteIniString(ini, "main", "ComPort", "COM1\n[other]"));
  EXPECT_FALSE(WriteIniString(ini, "ma]in", "ComPort", "COM1"));
  EXPECT_FALSE(WriteIniString(ini, "main", "a=b", "COM1"));
  EXPECT_FALSE(WriteIniString(ini, "main", ";x", "COM1"));
  // None of the refused writes leaves any text in the file.
  EXPECT_EQ(dir.Read("drvvzt.ini"), "");
}

TEST(IniFileWrite, WriteIntoMissingDirectoryFails) {
  TempDir dir;
  // Parent directories are not created, so the write reports failure.
  EXPECT_FALSE(WriteIniString(dir.File("no/such/drvvzt.ini"), "main", "ComPort", "COM2"));
}

// Two threads each write their own key twenty times while this thread reads. A write that read the
// file, set its key and wrote it back over the other thread's write would lose a key, so both must
// end at "19".
TEST(IniFileWrite, ConcurrentWritersLoseNoKey) {
  TempDir dir;
  const std::string ini = dir.File("drvvzt.ini");
  auto writer = [&](const char* key) {
    // ASSERT_TRUE here returns only from the lambda, in its own thread.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteIniString(ini, "main", key, std::to_string(i)));
  };
  std::thread a(writer, "A"), b(writer, "B");
  for (int i = 0; i < 20; ++i) {
    const std::string value = ReadIniString(ini, "main", "A", "none");
    // Values written are "0" to "19" and the default is "none", so an empty result would mean the
    // reader caught the file mid-write.
    EXPECT_FALSE(value.empty());
  }
  a.join();
  b.join();
  EXPECT_EQ(ReadIniString(ini, "main", "A", ""), "19");
  EXPECT_EQ(ReadIniString(ini, "main", "B", ""), "19");
}

}  // namespace
}  // namespace drvvzt
