// The program's own version and its split into the four 16-bit numbers the
// message server is told at every handshake. On Windows the version is the
// one in the program's version resource (version_win32.cpp), which Explorer
// and the installer show too, so that what the server hears is what the file
// says; elsewhere, and for a Windows program without a resource (a test
// program), it is the text compiled into the platform library
// (version_posix.cpp). Every call here is thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace drvvzt {

struct VersionNumbers {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t release = 0;
  std::uint16_t build = 0;

  friend bool operator==(const VersionNumbers&, const VersionNumbers&) = default;
};

// The program's version text ("1.0.0.1").
std::string_view VersionText();
// The version text set once in the build.
std::string_view CompiledVersionText();

// Splits a version text: the first three numbers are the pieces before the first,
// second and third dot (0 for a missing or non-numeric piece), the fourth is all
// that is left. "2.5.0.17" -> 2,5,0,17; "1.2" -> 1,0,0,2; no dot at all -> zeros.
// The text is cut to 255 characters first; each number keeps its low 16 bits.
VersionNumbers SplitVersion(std::string_view text);

}  // namespace drvvzt
