// Paths as the driver splits and joins them, and the process's current
// directory. The driver itself joins with
// "/", which every system takes; on Windows "\" separates as well, and the
// operator writes it in drvvzt.ini (PathForSoob=C:\spool\), so a path is
// always split on either there (file_paths_win32.cpp). POSIX has only "/"
// (file_paths_posix.cpp).
//
// The splitting functions are pure; all are thread-safe (the current
// directory is the whole process's: change it before other threads start).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sys_error.h"

namespace drvvzt {

bool IsPathSeparator(char c);
// The length of the part of path that names where it starts rather than a
// directory in it: "/" on POSIX; on Windows "C:\", "C:", "\", or
// "\\server\share\". 0 for a path relative to the current directory.
std::size_t PathRootLength(std::string_view path);
// Whether path starts at a root instead of the current directory.
inline bool IsAbsolutePath(std::string_view path) { return PathRootLength(path) > 0; }

// The directory holding path: "" for a bare name (the current directory),
// the root itself for a name directly in it ("/x" -> "/", "C:\x" -> "C:\").
std::string DirectoryOf(const std::string& path);

// The position of the last separator of path; npos when it has none.
std::size_t LastPathSeparator(std::string_view path);

// The process's current directory as an absolute UTF-8 path; empty when the
// system cannot tell it (it was removed).
std::string CurrentDirectory();
// Makes path (UTF-8) the process's current directory.
SysError ChangeDirectory(const std::string& path);

// The running program's own file as an absolute UTF-8 path (a tool finds the
// programs installed beside it); empty when the system cannot tell.
std::string RunningProgramPath();

}  // namespace drvvzt
