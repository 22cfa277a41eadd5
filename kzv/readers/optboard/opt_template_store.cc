/*
 * Keeps one fixed-size template file per cashier and finger under folder_, with every read, write
 * and removal serialised by the one mutex. Store checks the cashier and finger, creates the folder
 * on demand and hands the bytes to the atomic writer. Load accepts a file only when its size is
 * exactly kTemplateBytes. Has is Load without a destination, and Remove deletes both finger files
 * of a cashier.
 */
#include "kzv/readers/optboard/opt_template_store.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

COptTemplateStore::COptTemplateStore(std::string folder) : folder_(std::move(folder)) {}

std::string COptTemplateStore::FolderFor(const std::string& working_dir) {
  return kzv::ResolvePath(working_dir, "Daten/Orvantik");
}

std::string COptTemplateStore::PathFor(int32_t cashier_id, int finger) const {
  return folder_ + "/K" + std::to_string(cashier_id) + "_" + std::to_string(finger) + ".tpl";
}

bool COptTemplateStore::Store(int32_t cashier_id, int finger, const Template& bytes) {
  // Negative cashiers and fingers other than 1 and 2 are refused before any file is touched.
  if (cashier_id < 0 || (finger != 1 && finger != 2)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  std::error_code ec;
  // The directory error is not checked here; the result comes only from the write that follows.
  fs::create_directories(folder_, ec);
  return kzv::WriteFileAtomically(PathFor(cashier_id, finger),
                                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool COptTemplateStore::Load(int32_t cashier_id, int finger, Template* bytes) const {
  if (cashier_id < 0 || (finger != 1 && finger != 2)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  const std::optional<std::string> data = kzv::ReadWholeFile(PathFor(cashier_id, finger));
  // A missing file, or one of any other length such as a 600-byte file, counts as no template.
  if (!data || data->size() != kTemplateBytes) return false;
  // A null destination only tests that a complete template exists, which is how Has uses it.
  if (bytes) std::copy(data->begin(), data->end(), bytes->begin());
  return true;
}

bool COptTemplateStore::Has(int32_t cashier_id, int finger) const { return Load(cashier_id, finger, nullptr); }

bool COptTemplateStore::Remove(int32_t cashier_id) {
  std::lock_guard<std::mutex> lock(mu_);
  bool ok = true;
  for (int finger : {1, 2}) {
    std::error_code ec;
    // For a file that does not exist, fs::remove leaves ec clear, so a cashier with one or no
    // stored finger still yields true.
    fs::remove(PathFor(cashier_id, finger), ec);
    if (ec) ok = false;
  }
  return ok;
}
