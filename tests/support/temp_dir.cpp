/*
 * Gives each test its own freshly created directory under the system temporary directory and
 * deletes it with all its contents when the object dies; helpers build paths below it and write or
 * read whole files there in binary mode.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace drvvzt::testing {

// A name no one else has: create_directory refuses a name that is taken.
TempDir::TempDir() {
  static std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory returns false without an error for a name already taken, which just draws
  // another; 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("drvvzt-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) throw std::runtime_error("create_directory " + candidate.string() + ": " + error.message());
  }
  throw std::runtime_error("no free name for a temporary directory in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Directories made unwritable by a test would stop the removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return (path_ / name).generic_string(); }

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  // A missing file leaves the stream failed, so both iterators are at the end and the result is
  // empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, an unreadable directory gives an empty range and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace drvvzt::testing
