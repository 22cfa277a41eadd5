// The optical board's finger templates of each cashier. The board keeps
// nothing itself, so these files are the only copy: one file of 1200 bytes
// per cashier and finger, written to a temporary file and renamed.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

class COptTemplateStore {
 public:
  static constexpr size_t kTemplateBytes = 1200;
  using Template = std::array<uint8_t, kTemplateBytes>;

  // `folder` is created when the first template is stored.
  explicit COptTemplateStore(std::string folder);

  // The site's folder: <working dir>/Daten/Orvantik.
  static std::string FolderFor(const std::string& working_dir);

  // finger: 1 first, 2 second. False when the cashier or finger is out of
  // range or the file could not be written (the old file is then kept).
  bool Store(int32_t cashier_id, int finger, const Template& bytes);
  // False when no complete template is stored.
  bool Load(int32_t cashier_id, int finger, Template* bytes) const;
  bool Has(int32_t cashier_id, int finger) const;
  // Both fingers of a cashier; true when nothing is left.
  bool Remove(int32_t cashier_id);

  std::string PathFor(int32_t cashier_id, int finger) const;
  const std::string& folder() const { return folder_; }

 private:
  const std::string folder_;
  mutable std::mutex mu_;
};
