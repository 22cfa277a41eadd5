// Shared helpers of the export tests that run the library over real
// archives: a scratch site (registry with the default settings, the
// library on a system object of its own), prints of the development set
// handed in as raw data, and the off-line enrolment's callback.
#ifndef BREL_API_EXPORTS_TEST_SUPPORT_H_
#define BREL_API_EXPORTS_TEST_SUPPORT_H_

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brel/api/default_settings.h"
#include "brel/api/handles.h"
#include "brel/api/library.h"
#include "brel/include/brel.h"
#include "brel/system/system_object.h"
#include "sim/fingerprint_test_images.h"

namespace brel::testing {

// A print of the development set.
inline std::vector<std::uint8_t> Print(int finger, int impression) {
  return kzv::sim::test_images::DevelopmentFrame("fvc2000_db1b", finger, impression);
}

// The print as raw data of the library, in `raw`; false when it cannot be
// registered.
inline bool HandOver(const std::vector<std::uint8_t>& print, ApiHandle* raw) {
  using kzv::sim::test_images::kH;
  using kzv::sim::test_images::kW;
  auto image = std::make_unique<GrayImage>(kW, kH, 8, MemBlock(print.data(), static_cast<int64_t>(print.size())));
  const std::uint32_t cell = Library::Get().raw_data.Register(std::make_unique<RawData>(std::move(image)));
  if (cell == 0) return false;
  raw->cell = cell;
  SetHandleTag(*raw, kTagRawData);
  return true;
}

// What the off-line enrolment's callback hands in.
inline std::vector<std::uint8_t>& EnrolPrint() {
  static std::vector<std::uint8_t> print;
  return print;
}

// The off-line enrolment's callback: EnrolPrint() once per sample; runs
// inside the export, under its lock.
inline int HandIn(int* flag, ApiHandle* raw) {
  if (raw == nullptr || *flag == 1 || EnrolPrint().empty()) return 11150;
  return HandOver(EnrolPrint(), raw) ? 0 : 11150;
}

// The IDs the archive lists.
inline std::set<std::string> Listed(ApiHandle* archive) {
  std::set<std::string> out;
  ApiUserRecord user{};
  for (int it = 0; BRELEnumUsers(archive, &user, &it) == 0;) out.insert(user.ID);
  return out;
}

// How long or how often a loop runs: `ci` unless the environment variable
// `name` asks for more (the long runs by hand).
inline int CountFromEnvironment(const char* name, int ci) {
  const char* env = std::getenv(name);
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : ci;
}

// A scratch site under the temporary folder: the registry with the default
// settings (one sample per enrolment) and the library on a system object
// of its own. Removed with everything in it at the end.
class ExportsSite {
 public:
  explicit ExportsSite(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "etc");
    ready_ = WriteDefaultSettings(Hive()) && SetWord("BiometricProcessing\\Enroll", "MaxReferences", 1);
    UseSystem();
  }
  ExportsSite(const ExportsSite&) = delete;
  ExportsSite& operator=(const ExportsSite&) = delete;
  ~ExportsSite() {
    Library::Get().Reset();
    Library::Get().UseSystemForTesting(nullptr);
    system_.reset();
    std::filesystem::remove_all(root_);
  }

  // False when the registry could not be written.
  bool ready() const { return ready_; }
  const std::filesystem::path& root() const { return root_; }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  kzv::Registry Hive() const { return kzv::Registry((root_ / "registry").string()); }
  bool SetWord(const std::string& subkey, const char* value, std::uint32_t word) const {
    kzv::RegistryKey key;
    return Hive().CreateKey(std::string(kSdkKey) + "\\" + subkey, &key) == kzv::RegStatus::kOk &&
           key.SetDword(value, word) == kzv::RegStatus::kOk;
  }
  // A fresh system object for the library (a forked child makes its own).
  void UseSystem() {
    SystemOptions options;
    options.registry_root = (root_ / "registry").string();
    options.settings_folder = (root_ / "etc").string();
    options.working_directory = [root = root_] { return root.string(); };
    system_ = std::make_unique<SystemObject>(std::move(options));
    Library::Get().UseSystemForTesting(system_.get());
  }

 private:
  std::filesystem::path root_;
  bool ready_ = false;
  std::unique_ptr<SystemObject> system_;
};

}  // namespace brel::testing

#endif  // BREL_API_EXPORTS_TEST_SUPPORT_H_
