/*
 * Locates and guards the folders the library reads its settings from and writes its template into,
 * reads the settings file and its matcher section through the folder the site rule passed, and
 * drives the sensor device. Each public settings call opens a Looking, so nested calls share one
 * OneLook and each folder is looked at once per call. Every refusal goes through Report, which
 * keeps the text in last_settings_error_ and sends it to the debug socket. OpenSensor reads and
 * checks the settings before any device exists; ApplyAccessParameters and CaptureTestPicture need
 * an open device.
 */
#include "brel/system/system_object.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "brel/archive/passing_fault.h"
#include "brel/records/failure.h"
#include "brel/records/image_records.h"
#include "brel/records/mem_block.h"
#include "platform/atomic_file.h"
#include "platform/debug_sink.h"

namespace brel {

namespace {

// The constructor cuts working_directory_ to this many characters before the memory self-check
// writes into it.
constexpr std::size_t kWorkingDirectoryLimit = 256;

// Empty when getcwd fails, for example when the working directory was removed or its path does not
// fit the 4096-byte buffer.
std::string ProcessWorkingDirectory() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

// The folder this code was loaded from (libbrel.so, or the program that
// links it statically).
std::string OwnFolder() {
  // dladdr on this function's own address names the file holding this code; realpath resolves
  // links in it and, when it fails, the unresolved name is used. Example: "/usr/lib/libbrel.so"
  // gives "/usr/lib"; a name without a slash gives ".".
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return ".";
  char resolved[PATH_MAX];
  std::string path = ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Example: ("/srv/", "a") and ("/srv", "a") both give "/srv/a"; ("", "a") gives "a".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The account's own data folder for the library ($XDG_DATA_HOME/kzv/brel,
// or ~/.local/share/kzv/brel); empty when the account has no home.
std::string AccountDataFolder() {
  // A relative XDG_DATA_HOME or HOME is ignored; the account database's home is the last resort.
  // Example: with XDG_DATA_HOME unset and HOME=/home/k the result is
  // /home/k/.local/share/kzv/brel.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return JoinPath(data, "kzv/brel");
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else if (const passwd* account = ::getpwuid(::geteuid()); account != nullptr && account->pw_dir != nullptr) {
    home = account->pw_dir;
  }
  if (home.empty() || home[0] != '/') return {};
  return JoinPath(home, ".local/share/kzv/brel");
}

// Hands any code IsSuccess rejects to Fail.
void ThrowUnlessSuccess(int code) {
  if (!IsSuccess(code)) Fail(code);
}

}  // namespace

// Runs fixed MemBlock checks; `check` keeps only the source line of the first one that fails. On a
// failure that line is written atomically into CHECKERR.txt in `folder`; 0 means every check
// passed.
int RecordMemorySelfCheck(const std::string& folder) {
  int failed = 0;
  const auto check = [&failed](bool ok, int line) {
    if (!ok && failed == 0) failed = line;
  };
  const char sample[] = "MemBlock";
  MemBlock a(sample, sizeof sample);
  // sizeof sample counts the terminating zero, so the block is 9 bytes while its text compares
  // equal to the 8 letters.
  check(a.length() == static_cast<std::int32_t>(sizeof sample), __LINE__);
  check(a.Text() == "MemBlock", __LINE__);
  MemBlock b(4);
  check(b.length() == 4 && b.bytes()[0] == 0 && b.bytes()[3] == 0, __LINE__);
  MemBlock c = a;
  c.Append(b);
  check(c.length() == a.length() + 4 && c.Text() == a.Text(), __LINE__);
  check(!(c == a) && MemBlock() == MemBlock(), __LINE__);
  if (failed != 0) {
    char line[80];
    std::snprintf(line, sizeof line, "Fehler in MemBlock.cpp, Line# %d\n", failed);
    kzv::WriteFileAtomically(JoinPath(folder, "CHECKERR.txt"), line);
  }
  return failed;
}

SystemObject::SystemObject(SystemOptions options)
    : options_(std::move(options)),
      registry_(options_.registry_root.empty() ? kzv::Registry::DefaultRoot() : options_.registry_root) {
  // active_ starts as a copy of defaults_, so values not read from a settings file keep their
  // defaults.
  active_ = defaults_;
  default_replace_ = 0;
  registry_base_key_ = kRegistryBaseKey;
  sensor_group_ = kSensorGroup;
  working_directory_ = options_.working_directory ? options_.working_directory() : ProcessWorkingDirectory();
  if (working_directory_.size() > kWorkingDirectoryLimit) working_directory_.resize(kWorkingDirectoryLimit);
  // The result is not used: a failed check leaves only the file behind.
  RecordMemorySelfCheck(working_directory_);
  if (!options_.opener) options_.opener = SocketChannelOpener();
}

SystemObject::~SystemObject() {
  if (device_) device_->Close();
}

std::unique_ptr<SystemObject> SystemObject::Create(SystemOptions options) {
  try {
    return std::make_unique<SystemObject>(std::move(options));
  } catch (...) {
    return nullptr;
  }
}

// Only the outermost Looking makes the OneLook; nested ones share it, so a folder walked by an
// inner call counts as seen for the rest of the outer one.
SystemObject::Looking::Looking(SystemObject& system) : system_(system) {
  if (system_.look_depth_++ == 0) system_.look_ = std::make_unique<kzv::OneLook>();
  registry_look_.emplace(system_.registry_, *system_.look_);
}

SystemObject::Looking::~Looking() {
  // registry_look_ refers to *look_, so it is dropped before the last Looking frees the look.
  registry_look_.reset();
  if (--system_.look_depth_ == 0) system_.look_.reset();
}

// The option wins over the registry. A store that cannot be read now is "try again", a refused
// store is reported and refused; any other result but kRegRead leaves the folder empty, meaning
// none is set, with kSettingsOk.
int SystemObject::ConfiguredSettingsFolder(std::string& folder) {
  folder.clear();
  if (!options_.settings_folder.empty()) {
    folder = options_.settings_folder;
    return kSettingsOk;
  }
  const int read = ReadRegistryText(registry_, SettingsKeyPath(kGeneralGroup), "SettingsFolder", folder);
  if (read == kRegNotNow) return archive_code::kUnreadableNow;
  // The store that would name the folder is not read: its answer is no
  // "not set", and the folders used when none is set are not a way round.
  if (read == kRegStoreRefused) {
    folder.clear();
    ReportRefusedStore();
    return kSettingsFolderRefused;
  }
  if (read != kRegRead) folder.clear();
  return kSettingsOk;
}

void SystemObject::ReportRefusedStore() {
  const std::string& store = registry_.root();
  // The store's own answer names what it refused: its folder, one above
  // it, or a folder or file inside it.
  std::optional<kzv::SiteFolderFinding> finding = registry_.LastRefusal();
  // Without the store's own answer the store folder is examined afresh; no finding means it passes
  // by now.
  if (!finding) finding = kzv::FindStoreFolderFault(store, ::geteuid());
  if (finding) {
    Report(DescribeRefusedFolder("Registry store", store, *finding));
  } else {
    // Closed again since the store answered.
    Report("Registry store folder " + store + " is not used: another account could put another folder in its place.");
  }
}

void SystemObject::Report(std::string text) {
  last_settings_error_ = std::move(text);
  // Each report overwrites the previous text; the socket is the option's or, when that is empty,
  // the sink's default path.
  const kzv::DebugSink debug(options_.debug_socket.empty() ? kzv::DebugSink::DefaultPath() : options_.debug_socket);
  debug.Send(last_settings_error_);
}

int SystemObject::GuardFolder(const char* what, const std::string& folder, FolderUse use, const Looking& looking,
                              std::shared_ptr<const PassedFolder>* opened) {
  const std::optional<kzv::SiteFolderFinding> finding = folder_guard_.Check(folder, use, looking.look(), opened);
  if (!finding) return kSettingsOk;
  Report(DescribeRefusedFolder(what, folder, *finding));
  // A look that could not be made now says nothing about the folder.
  if (IsPassingFault(finding->error)) return archive_code::kUnreadableNow;
  return kSettingsFolderRefused;
}

int SystemObject::RefusedFile(const char* what, const std::string& file, const kzv::SiteFolderFinding& finding) {
  Report(DescribeRefusedFile(what, file, finding));
  if (IsPassingFault(finding.error)) return archive_code::kUnreadableNow;
  return kSettingsFolderRefused;
}

int SystemObject::ReadSensorGroup(SensorGroupValues& out) {
  const Looking looking(*this);
  const int code = brel::ReadSensorGroup(registry_, out);
  if (code == kSettingFolderRefused) ReportRefusedStore();
  return code;
}

int SystemObject::ReadGeneralGroup(GeneralGroupValues& out) {
  const Looking looking(*this);
  const int code = brel::ReadGeneralGroup(registry_, out);
  if (code == kSettingFolderRefused) ReportRefusedStore();
  return code;
}

// A configured folder must pass as a site; with none set, the folder this code was loaded from is
// judged by the installation rule.
int SystemObject::SettingsFolder(std::string& folder, std::shared_ptr<const PassedFolder>* opened) {
  const Looking looking(*this);
  if (const int code = ConfiguredSettingsFolder(folder); code != kSettingsOk) return code;
  if (!folder.empty()) return GuardFolder("Settings", folder, FolderUse::kSite, looking, opened);
  folder = OwnFolder();
  return GuardFolder("Settings", folder, FolderUse::kInstallation, looking, opened);
}

std::string SystemObject::SettingsFolder() {
  std::string folder;
  if (SettingsFolder(folder) != kSettingsOk) return {};
  return folder;
}

int SystemObject::TemplateFolder(std::string& folder, std::shared_ptr<const PassedFolder>* opened) {
  const Looking looking(*this);
  if (const int code = ConfiguredSettingsFolder(folder); code != kSettingsOk) {
    folder.clear();
    return code;
  }
  // With no folder configured the account's data folder is used; with no home either, the answer
  // is kSettingsOk with an empty folder and `opened` untouched.
  if (folder.empty()) folder = AccountDataFolder();
  if (folder.empty()) return kSettingsOk;
  return GuardFolder("Template", folder, FolderUse::kSite, looking, opened);
}

std::string SystemObject::TemplateFolder() {
  std::string folder;
  if (TemplateFolder(folder) != kSettingsOk) return {};
  return folder;
}

int SystemObject::ReadSettingsFile() {
  const Looking looking(*this);
  std::string folder;
  std::shared_ptr<const PassedFolder> opened;
  if (const int code = SettingsFolder(folder, &opened); code != kSettingsOk) return code;
  settings_file_ = JoinPath(folder, kSettingsFileName);
  SettingsFileOutcome outcome;
  // Read from the folder as it was judged.
  const int code = brel::ReadSettingsFile(opened->there_fd(), kSettingsFileName, opened->PathOf(kSettingsFileName),
                                          settings_file_, defaults_.sensor, active_.sensor, outcome);
  if (code == kSettingsFolderRefused) return RefusedFile("Settings", settings_file_, *outcome.refusal);
  default_replace_ = outcome.default_replace;
  if (code == kSettingsFileKeyMissing) last_settings_error_ = outcome.error_text;
  return code;
}

int SystemObject::ReadMatcherSettings() {
  const Looking looking(*this);
  // A file that could not be looked at or read now is not a file without
  // the keys: the call answers so, and the values stay as last read.
  std::string folder;
  std::shared_ptr<const PassedFolder> opened;
  // The folder's codes are mapped onto the kSetting* codes this call answers with: refused stays
  // refused, anything else is "not now".
  if (const int code = SettingsFolder(folder, &opened); code != kSettingsOk) {
    return code == kSettingsFolderRefused ? kSettingFolderRefused : kSettingNotNow;
  }
  // Looked at by its real path: the folder's way was looked at just now.
  const std::string path = opened->PathOf(kSettingsFileName);
  // One lstat of the file (or of its absence) while it is as it was read.
  if (matcher_file_ && matcher_path_ == path && matcher_file_->StillAsKept(looking.look())) {
    if (matcher_code_ != kSettingsOk) last_settings_error_ = matcher_error_;
    return matcher_code_;
  }
  matcher_file_.reset();
  kzv::IniFile file;
  kzv::PassedEntries passed;
  std::optional<kzv::SiteFolderFinding> refusal;
  const int loaded = LoadSettingsFile(file, opened->there_fd(), kSettingsFileName, path, &refusal, &passed);
  if (loaded == kSettingsFolderRefused) {
    const int refused = RefusedFile("Settings", JoinPath(folder, kSettingsFileName), *refusal);
    return refused == kSettingsFolderRefused ? kSettingFolderRefused : kSettingNotNow;
  }
  if (loaded != kSettingsOk) return kSettingNotNow;
  std::string error_text;
  matcher_code_ = ReadMatcherSection(file, defaults_.minutia_match, active_.minutia_match, &error_text);
  matcher_error_ = error_text;
  if (matcher_code_ != kSettingsOk) last_settings_error_ = error_text;
  // A file that could be read but not looked at again is read every time.
  if (!passed.empty()) {
    matcher_file_ = std::move(passed);
    matcher_path_ = path;
  }
  return matcher_code_;
}

int SystemObject::ReadProcessingGroup(ProcessingGroupValues& out) {
  const Looking looking(*this);
  // The registry group is read first; a nonzero code returns before the matcher section is read.
  if (const int code = brel::ReadProcessingGroup(registry_, out); code != 0) {
    if (code == kSettingFolderRefused) ReportRefusedStore();
    return code;
  }
  return ReadMatcherSettings();
}

SensorDevice& SystemObject::OpenSensor() {
  // The key path is set before the settings file is read; a second open fails with
  // kSensorAlreadyOpen only after the settings were read and checked again.
  sensor_key_path_ = SettingsKeyPath(sensor_group_);
  ThrowUnlessSuccess(ReadSettingsFile());
  const SensorSettings block = SensorBlock();
  ThrowUnlessSuccess(CheckSensorResolution(block));
  if (device_) Fail(kSensorAlreadyOpen);
  std::unique_ptr<SensorDevice> device;
  try {
    if (options_.make_device) {
      device = options_.make_device(block.resolution_x, block.resolution_y, block.bits_per_pixel);
    } else {
      device = std::make_unique<SensorDevice>(block.resolution_x, block.resolution_y, block.bits_per_pixel,
                                              options_.opener, options_.trace);
    }
  } catch (const std::bad_alloc&) {
    Fail(kSettingsOutOfMemory);
  }
  if (!device) Fail(kSettingsOutOfMemory);
  ThrowUnlessSuccess(device->Open(block.port));
  // device_ is set only after Open succeeded, so a failed open leaves no device behind.
  device_ = std::move(device);
  return *device_;
}

void SystemObject::CloseSensor() {
  if (!device_) Fail(kSensorNotOpen);
  ThrowUnlessSuccess(device_->Close());
  device_.reset();
}

void SystemObject::ApplyAccessParameters(bool other_orientation) {
  ThrowUnlessSuccess(ReadSettingsFile());
  const SensorSettings block = SensorBlock();
  ThrowUnlessSuccess(CheckSensorResolution(block));
  if (!device_) Fail(kSensorNotOpen);
  SensorParameters parameters;
  // Read, change and write back, so fields this method does not set keep the device's values.
  ThrowUnlessSuccess(device_->AccessParameters(parameters, "r"));
  parameters.width = block.resolution_x;
  parameters.height = block.resolution_y;
  parameters.bits_per_pixel = block.bits_per_pixel;
  // A picture turned round is the same stream stored from the end.
  const bool rotate = (block.rotate_picture != 0) != other_orientation;
  parameters.arrival_order = rotate ? 0 : 1;
  parameters.line_end_marks = block.line_end_mark;
  parameters.check_line_end_marks = block.check_line_end_mark;
  ThrowUnlessSuccess(device_->AccessParameters(parameters, "w"));
}

std::unique_ptr<GrayImage> SystemObject::CaptureTestPicture(bool other_orientation) {
  ApplyAccessParameters(other_orientation);
  SensorParameters parameters;
  ThrowUnlessSuccess(device_->AccessParameters(parameters, "r"));
  std::vector<std::uint8_t> pixels;
  try {
    // One byte per pixel: the image is made with 8 bits per pixel.
    pixels.resize(static_cast<std::size_t>(parameters.width) * static_cast<std::size_t>(parameters.height));
  } catch (const std::bad_alloc&) {
    Fail(kSettingsOutOfMemory);
  }
  kzv::Sleeper& sleeper = options_.sleeper != nullptr ? *options_.sleeper : kzv::Sleeper::System();
  const std::int32_t retries = SensorBlock().retry;
  // Only the three passing faults are retried, each after a pause; with retry 2 attempts 0, 1 and
  // 2 are made and the third failure goes to Fail.
  for (std::int32_t attempt = 0;; ++attempt) {
    const int code = device_->AcquireImage(pixels);
    if (IsSuccess(code)) break;
    const bool passing_fault = code == kSensorBadLineMark || code == kSensorShortRead || code == kDrvReadStatus;
    if (!passing_fault || attempt >= retries) Fail(code);
    sleeper.SleepMs(kCaptureRetryPauseMs);
  }
  std::unique_ptr<GrayImage> image;
  try {
    image = std::make_unique<GrayImage>(parameters.width, parameters.height, 8,
                                        MemBlock(pixels.data(), static_cast<std::int64_t>(pixels.size())));
  } catch (const std::bad_alloc&) {
    Fail(kSettingsOutOfMemory);
  }
  image->SetMarkerColours(0x000000, 0xFFFFFF);
  return image;
}

std::unique_ptr<GrayImage> SystemObject::LoadPicture(const std::string& file) {
  // Only a dot in the last path element starts the extension.
  const auto slash = file.rfind('/');
  const auto dot = file.rfind('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = has_extension ? file.substr(0, dot) : file;
  const std::string extension = has_extension ? file.substr(dot + 1) : std::string();
  try {
    return std::make_unique<GrayImage>(base, extension);
  } catch (const std::bad_alloc&) {
    Fail(kSettingsOutOfMemory);
  }
}

SystemObject* LibrarySystem() {
  // Made once, at the first call; Create answers null when the constructor throws, so the result
  // may be null.
  static const std::unique_ptr<SystemObject> system = SystemObject::Create();
  return system.get();
}

}  // namespace brel
