// Shared helpers of the record tests.
#ifndef BREL_RECORDS_TEST_SUPPORT_H_
#define BREL_RECORDS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "brel/records/failure.h"

namespace brel::testing {

// Creates a uniquely named folder under the system temp path when constructed, and removes it with
// everything inside when destroyed. The name joins two random_device draws.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("brel_records_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Joins a file name onto the folder, e.g. dir / "a.txt" gives the full path as a string.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The code a call raises, or 0.
template <class F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.code;
  }
  return 0;
}

}  // namespace brel::testing

#endif  // BREL_RECORDS_TEST_SUPPORT_H_
