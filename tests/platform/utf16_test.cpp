// UTF-8 to UTF-16 and back, as every Win32 call with a path or a name takes it.
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace drvvzt {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string texts[] = {
      "",
      "C:/drvvzt/spool/46361.dd8",
      "\xD0\xA1\xD0\xBF\xD1\x83\xD0\xBB",  // "Спул": two bytes each
      "\xE2\x82\xAC",                      // "€": three bytes
      "\xF0\x9F\x93\x9F",                  // U+1F4DF: four bytes, a surrogate pair
  };
  const std::u16string expected[] = {u"", u"C:/drvvzt/spool/46361.dd8", u"\u0421\u043f\u0443\u043b", u"\u20ac",
                                     u"\U0001F4DF"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    std::u16string utf16;
    ASSERT_TRUE(Utf16FromUtf8(texts[i], utf16));
    EXPECT_EQ(utf16, expected[i]);
    EXPECT_EQ(Utf8FromUtf16(utf16), texts[i]);
  }
}

// A path in another encoding must not name some other file.
TEST(Utf16, RefusesWhatIsNoUtf8) {
  const std::string invalid[] = {
      "\xD1\xEF\xF3\xEB",  // "Спул" in code page 1251
      "\x80",              // a continuation byte alone
      "\xC0\xAF",          // an overlong "/"
      "\xE0\x80\xAF",      // an overlong "/" in three bytes
      "\xED\xA0\x80",      // a surrogate written out
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xD0",              // cut short
      "ok\xE2\x82",        // cut short at the end
  };
  for (const std::string& text : invalid) {
    std::u16string utf16 = u"left over";
    EXPECT_FALSE(Utf16FromUtf8(text, utf16)) << testing::PrintToString(text);
  }
}

TEST(Utf16, ALoneSurrogateBecomesTheReplacementCharacter) {
  EXPECT_EQ(Utf8FromUtf16(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf8FromUtf16(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace drvvzt
