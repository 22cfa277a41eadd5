// The library's one system object: the default and active settings, where
// the settings come from (registry key, settings file), the text of the
// last settings error, and the sensor device it opened. The device
// operations raise their inner codes as Failure for the bridges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brel/device/sensor_device.h"
#include "brel/system/registry_settings.h"
#include "brel/system/settings_file.h"
#include "brel/system/settings_record.h"
#include "brel/system/site_folder_guard.h"
#include "platform/registry.h"
#include "platform/tick.h"

namespace brel {

class ExtractionContext;
class GrayImage;

struct SystemOptions {
  // Folder of the registry store; empty: $KZV_REGISTRY_ROOT (or its default).
  std::string registry_root;
  // Folder of "tesmar.ini" and of the template file; empty: the text
  // value SettingsFolder of "...\1.50\SDK\General" when set, else the
  // folder this library lies in (the template file then goes to the
  // account's own data folder).
  std::string settings_folder;
  // How the sensor's transports reach the device; empty: the sockets.
  ChannelOpener opener;
  // Makes the sensor device (width, height, bits per pixel); empty: a
  // SensorDevice over `opener`.
  std::function<std::unique_ptr<SensorDevice>(int, int, int)> make_device;
  // Pause between capture retries; null: the real one.
  kzv::Sleeper* sleeper = nullptr;
  TraceSink trace;
  // The working directory at construction; empty: the process's own.
  std::function<std::string()> working_directory;
  // Where a refused folder is named (the "Debug Terminal"); empty: the
  // default socket (platform/debug_sink.h).
  std::string debug_socket;
};

inline constexpr std::uint32_t kCaptureRetryPauseMs = 100;

class SystemObject {
 public:
  explicit SystemObject(SystemOptions options = {});
  SystemObject(const SystemObject&) = delete;
  SystemObject& operator=(const SystemObject&) = delete;
  // Closes an open device; a failing close cannot be reported from here.
  ~SystemObject();

  // Builds a system object; null when the construction failed in any way.
  static std::unique_ptr<SystemObject> Create(SystemOptions options = {});

  SettingsRecord& settings() { return active_; }
  const SettingsRecord& settings() const { return active_; }
  const SettingsRecord& defaults() const { return defaults_; }
  const std::string& registry_base_key() const { return registry_base_key_; }
  const std::string& sensor_group() const { return sensor_group_; }
  const std::string& sensor_key_path() const { return sensor_key_path_; }
  const std::string& working_directory() const { return working_directory_; }
  const kzv::Registry& registry() const { return registry_; }
  // Full path of the settings file as last read.
  const std::string& settings_file() const { return settings_file_; }
  const std::string& last_settings_error() const { return last_settings_error_; }
  std::int32_t default_replace() const { return default_replace_; }

  // The registry groups (see registry_settings.h).
  // A refused store (22003) is named as ReportRefusedStore does.
  int ReadSensorGroup(SensorGroupValues& out);
  int ReadGeneralGroup(GeneralGroupValues& out);
  // What an operation on fingers reads on every call: the registry's
  // processing group, then the matcher values of the settings file. 0, the
  // registry's code, the code of a refused matcher value (22514), 22003
  // when the settings folder breaks the site rule, or 21010 when the
  // registry or the file could not be read now.
  int ReadProcessingGroup(ProcessingGroupValues& out);

  // Resets the sensor settings to their defaults and reads the settings
  // file over them: 0, 2002 (the error text names the missing key), 2005
  // when the settings folder or the file itself breaks the site rule
  // (settings_file.h), or 3172 when the file or its folder's setting could
  // not be read now.
  int ReadSettingsFile();
  // The matcher values of the settings file into the active settings: read
  // again only when the file changed (or appeared, or went), so that every
  // comparison costs one look at the file. 0, or the refused value's code
  // with its text as the last settings error, again at every call until
  // the file is mended; 22003 when the settings folder or the file breaks
  // the site rule; 21010 when the file or its folder's setting could not be
  // read now (the values stay as last read).
  int ReadMatcherSettings();
  // The sensor parameter block of the active settings.
  const SensorSettings& SensorBlock() const { return active_.sensor; }
  // The extraction values into a context (3184 or 3 on a refused value).
  int ApplyExtractionSettings(ExtractionContext& context) const { return active_.ApplyTo(context); }

  // Device operations; each raises Failure{inner code}.
  SensorDevice& OpenSensor();
  void CloseSensor();
  // The settings file's picture format and line-end handling into the
  // device; `other_orientation` turns the picture the other way round.
  void ApplyAccessParameters(bool other_orientation = false);
  // One picture from the sensor, retried on a bad line mark or a short
  // read as often as the settings allow.
  std::unique_ptr<GrayImage> CaptureTestPicture(bool other_orientation = false);
  // A picture file ("finger.bmp": name and extension handed on apart).
  static std::unique_ptr<GrayImage> LoadPicture(const std::string& file);

  SensorDevice* device() { return device_.get(); }

  // Where "tesmar.ini" lies: the configured settings folder, else the
  // folder of the library (an installation's own settings). 0; 3172 when
  // the registry could not be read now (no folder is named then); 2005
  // when the folder breaks the site rule at this moment (site_folder_guard.h:
  // a configured folder must be the account's own, the library's the
  // account's or root's), which the last settings error and the debug
  // output name.
  // With `opened`, the folder as it was judged, held: what is read there
  // is reached through it.
  int SettingsFolder(std::string& folder, std::shared_ptr<const PassedFolder>* opened = nullptr);
  // The same, empty unless the answer is 0.
  std::string SettingsFolder();
  // Where the template file of the last processed finger ("fpstd.fp")
  // goes. It holds a fingerprint, so never beside the library: the
  // configured settings folder, else the account's own data folder
  // ($XDG_DATA_HOME/kzv/brel, or ~/.local/share/kzv/brel), which the
  // writer makes owner-only. Empty when the account has no home. 0, 3172
  // or 2005 as SettingsFolder; with `opened`, the folder held as
  // SettingsFolder holds it.
  int TemplateFolder(std::string& folder, std::shared_ptr<const PassedFolder>* opened = nullptr);
  // The same, empty unless the answer is 0.
  std::string TemplateFolder();

  // The site rule's answers kept between calls (the tests look at it).
  const SiteFolderGuard& folder_guard() const { return folder_guard_; }

  // A file of the settings or template folder refused by the rule, named
  // as "<what> file <file>" in the last settings error and on the debug
  // output: 2005, or 3172 when the rule could not be asked now.
  int RefusedFile(const char* what, const std::string& file, const kzv::SiteFolderFinding& finding);

 private:
  // One call's look at the registry store and the folders (kzv::OneLook):
  // the reads of one call look at each folder and file on the way once.
  // The outermost opens it; looks within it share it.
  class Looking {
   public:
    explicit Looking(SystemObject& system);
    ~Looking();
    Looking(const Looking&) = delete;
    Looking& operator=(const Looking&) = delete;
    kzv::OneLook* look() const { return system_.look_.get(); }

   private:
    SystemObject& system_;
    std::optional<kzv::RegistryLook> registry_look_;
  };

  // The settings folder the caller or the site set up, empty when none:
  // 0, 3172 when the registry could not be read now, or 2005 when the
  // store that would name it is refused (registry.h), never "none".
  int ConfiguredSettingsFolder(std::string& folder);
  // The registry store's folder and the rule it breaks, as the last
  // settings error and on the debug output.
  void ReportRefusedStore();
  void Report(std::string text);
  // 0 when `folder` may be used now (held in `opened` when given), else
  // 2005 with the folder named, or 3172 when the rule could not be asked
  // now (no handle or memory left).
  int GuardFolder(const char* what, const std::string& folder, FolderUse use, const Looking& looking,
                  std::shared_ptr<const PassedFolder>* opened);

  SystemOptions options_;
  SettingsRecord defaults_;
  SettingsRecord active_;
  std::string settings_file_;
  std::string last_settings_error_;
  std::int32_t default_replace_ = 0;
  // The file as the matcher values were last read from it (or its
  // absence), and its path; none before the first reading.
  std::optional<kzv::PassedEntries> matcher_file_;
  std::string matcher_path_;
  int matcher_code_ = 0;
  std::string matcher_error_;
  std::string registry_base_key_;
  std::string sensor_group_;
  std::string sensor_key_path_;
  std::string working_directory_;
  kzv::Registry registry_;
  SiteFolderGuard folder_guard_;
  std::unique_ptr<kzv::OneLook> look_;  // the call's, while one is open
  int look_depth_ = 0;
  std::unique_ptr<SensorDevice> device_;
};

// The library's system object, built on first use. Null when it could not
// be built: the library is then unusable and every export answers its
// base + 29000 instead of the process being ended.
SystemObject* LibrarySystem();

// The record-memory check run at construction: 0, or the line of the
// check that failed (also written to "CHECKERR.txt" in `folder`).
int RecordMemorySelfCheck(const std::string& folder);

}  // namespace brel
