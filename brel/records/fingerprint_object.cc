/*
 * Implements the record base and the file handling around it. Saving turns the record into its
 * plain text through the virtual ToRecord, optionally seals it with a RecordCipher and replaces
 * the file through a temporary. Loading reads a regular file, optionally opens it with the cipher
 * and hands the text to ParseData. ParseData parses it, resets the record and imports the fields
 * through the virtual ImportFields. Schema records use GetSchemaWith and ToRecordWithSchema, which
 * export fields into a parsed declaration and write it back as text; the Read and Write helpers
 * serve the field functions.
 */
#include "brel/records/fingerprint_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "brel/records/failure.h"

namespace brel {
namespace {

// ASCII only, independent of the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string LastComponent(const std::string& path) {
  const size_t sep = LastSeparator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// A dot counts only after the last separator: "a.d/file" stays whole and "a/b.bmp" gives "a/b".
std::string WithoutExtension(const std::string& path) {
  const size_t sep = LastSeparator(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path;
  return path.substr(0, dot);
}

// write may take fewer bytes than asked; the loop resumes where it stopped and retries on EINTR.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool SameTag(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Backslashes become slashes so paths spelled either way open on POSIX.
std::string NativePath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

namespace {

int OpenRegularDescriptor(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Checked on the open descriptor, so the file tested is the very one that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& out) {
  const int fd = OpenRegularDescriptor(path);
  if (fd < 0) return false;
  // No block of the library holds more: a larger file is refused unread.
  struct stat st {};
  // Oversized files are refused before any byte is read.
  if (::fstat(fd, &st) != 0 || st.st_size > std::numeric_limits<int32_t>::max()) {
    ::close(fd);
    return false;
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // out changes only on success.
  out = std::move(data);
  return true;
}

std::FILE* OpenRegularFile(const std::string& path) {
  const int fd = OpenRegularDescriptor(path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  // Closed here, since no stream owns the descriptor when fdopen fails.
  if (file == nullptr) ::close(fd);
  return file;
}

int WriteFileAtomically(const std::string& path, const MemBlock& bytes) {
  const std::string target = NativePath(path);
  // mkstemp fills in the XXXXXX and creates the file exclusively; placing it beside the target
  // keeps the rename inside one folder.
  std::string tmp = target + ".tmpXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return code::kFileFailed;
  // fsync first, so the data reaches the disk before the target name points at it.
  const bool ok = WriteAll(fd, bytes.bytes(), static_cast<size_t>(bytes.length())) && ::fsync(fd) == 0;
  // Any failure removes the temporary and leaves the target as it was.
  if (::close(fd) != 0 || !ok || std::rename(name.data(), target.c_str()) != 0) {
    ::unlink(name.data());
    return code::kFileFailed;
  }
  return 0;
}

// ---- FingerprintObject ---------------------------------------------------------

FingerprintObject::FingerprintObject() : tag_("property"), data_(MemBlock::FromText("")) {}

FingerprintObject::FingerprintObject(std::string tag, int64_t size) : tag_(std::move(tag)) {
  // Checked before the block is allocated.
  if (tag_.empty()) Fail(code::kBadSize);
  data_ = MemBlock(size);
}

FingerprintObject::FingerprintObject(const std::string& file, const std::string& tag, RecordCipher* cipher) {
  const std::string last = LastComponent(file);
  // A last component starting with "_" is refused; for "scans/p7_thumb" with tag "bmp" the file
  // read is "scans/p7_thumb.bmp" and the name becomes "thumb".
  if (!last.empty() && last[0] == '_') Fail(code::kFileFailed);
  const size_t underscore = last.find('_');
  if (underscore != std::string::npos && underscore > 0) name_ = last.substr(underscore + 1);

  // A regular file only, opened without blocking: a FIFO or a device
  // under the name is refused at once instead of holding the caller.
  std::string bytes;
  if (!ReadRegularFile(NativePath(file + "." + tag), bytes)) Fail(code::kFileFailed);
  // The tag is set only once the bytes are in.
  tag_ = tag;
  // An empty file is refused as well as an oversized one.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    Fail(code::kFileFailed);
  }
  MemBlock raw(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (!cipher) {
    data_ = std::move(raw);
    return;
  }
  // The cipher writes the opened bytes straight into data_.
  if (cipher->Decrypt(raw, data_) != 0) Fail(code::kCipherRejected);
}

FingerprintObject::FingerprintObject(const FingerprintObject& other)
    : rl::FieldBinder(), tag_(other.tag_), name_(other.name_), data_(other.data_) {}

FingerprintObject& FingerprintObject::operator=(const FingerprintObject& other) { return AssignBase(other); }

FingerprintObject::~FingerprintObject() = default;

FingerprintObject& FingerprintObject::AssignBase(const FingerprintObject& other) {
  if (this != &other) {
    tag_ = other.tag_;
    data_ = other.data_;
    name_ = other.name_;
  }
  // Even on self-assignment any held tree is dropped, since it need not match the new data.
  tree_.reset();
  return *this;
}

int FingerprintObject::ToRecord(FingerprintObject& target) {
  // Base records are their bytes; schema records override this to write text.
  target.data_ = data_;
  return 0;
}

std::string FingerprintObject::RecordFilePath(const std::string& base_path, const std::string& name,
                                              const std::string& tag) {
  // Example: base "x/scan.dat", name "left", tag "bmp" give "x/scan_left.bmp"; with no name,
  // "x/scan.bmp".
  std::string path = WithoutExtension(base_path);
  if (!name.empty()) path += "_" + name;
  return path + "." + tag;
}

int FingerprintObject::SaveToFile(const std::string& base_path, RecordCipher* cipher) {
  const std::string path = RecordFilePath(base_path, name_, tag_);
  try {
    MemBlock bytes;
    // A "property" record's bytes are written as they are; every other tag goes through the
    // virtual ToRecord.
    if (tag_ != "property") {
      FingerprintObject plain;
      const int rc = ToRecord(plain);
      if (rc != 0) return rc;
      bytes = plain.data_;
    } else {
      bytes = data_;
    }
    if (cipher) {
      MemBlock sealed;
      if (cipher->Encrypt(bytes, sealed) != 0) return code::kFileFailed;
      bytes = std::move(sealed);
    }
    return WriteFileAtomically(path, bytes);
  } catch (const Failure& f) {
    return f.code;
  }
}

int FingerprintObject::LoadFromFile(const std::string& base_path, RecordCipher* cipher) {
  // base_path is used as given, extension included; the constructor's 3015 or 3018 leave as
  // exceptions, while parse problems come back as the return value.
  FingerprintObject plain(base_path, tag_, cipher);
  return ParseData(plain, GetParseContext());
}

std::unique_ptr<rl::Node> FingerprintObject::GetSchema(int* status) {
  // Status 1 marks a record without a schema.
  if (status) *status = 1;
  return nullptr;
}

int FingerprintObject::TypeQuery(int* out) const {
  if (out) *out = 1;
  return 0;
}

// The copy is a plain FingerprintObject carrying tag, name and data, whatever this record's
// dynamic type.
std::unique_ptr<FingerprintObject> FingerprintObject::Clone() {
  auto copy = std::make_unique<FingerprintObject>();
  copy->tag_ = tag_;
  copy->name_ = name_;
  copy->data_ = data_;
  return copy;
}

void FingerprintObject::ExportFields(rl::Node&, const std::string&) {}
void FingerprintObject::ImportFields(rl::Node&, const std::string&) {}

namespace {

std::unique_ptr<rl::Node> ParseSchema(std::string_view schema, const rl::RecordDecl* context, rl::Node** data) {
  int status = 0;
  auto root = rl::Parse(schema, &status, context);
  // A parse failure raises the parser's own status.
  if (!root) Fail(status);
  *data = root->FirstDataNode();
  if (!*data) Fail(rl::kSyntax);
  return root;
}

}  // namespace

std::unique_ptr<rl::Node> FingerprintObject::GetSchemaWith(std::string_view schema) {
  rl::Node* data = nullptr;
  auto root = ParseSchema(schema, GetParseContext(), &data);
  // "-" is the unnamed instance; the node is renamed only after the export.
  ExportFields(*data, "-");
  if (!name_.empty()) {
    // A name that would not read back as one word is refused.
    if (!rl::IsPlainWord(name_)) Fail(code::kBadId);
    data->set_name(name_);
  }
  return root;
}

int FingerprintObject::ToRecordWithSchema(FingerprintObject& target, std::string_view schema) {
  const std::string text = GetSchemaWith(schema)->WriteText("");
  MemBlock block = MemBlock::FromText(text);
  // The target becomes a plain record first, dropping any tree it held, before name, tag and text
  // are set.
  target.AssignBase(FingerprintObject());
  target.name_ = name_;
  target.tag_ = tag_;
  target.data_ = std::move(block);
  return 0;
}

int FingerprintObject::ParseData(const FingerprintObject& plain, const rl::RecordDecl* context) {
  int status = 0;
  auto root = rl::Parse(plain.data_.Text(), &status, context);
  // On a parse error the record is left untouched; Reset runs only after a good parse.
  if (!root) return status;
  Reset();
  rl::Node* node = root->FirstDataNode();
  // A text with no data node leaves the record reset and still answers 0.
  if (!node) return 0;
  const std::string instance = node->name();
  try {
    ImportFields(*node, instance);
  } catch (const Failure& f) {
    // Reset again so no half-imported fields remain.
    Reset();
    return f.code;
  }
  // Named after the import: importing a whole node resets the record.
  name_ = instance == "-" ? "" : instance;
  return 0;
}

void FingerprintObject::CopyFields(FingerprintObject& source, std::string_view schema) {
  rl::Node* data = nullptr;
  auto root = ParseSchema(schema, GetParseContext(), &data);
  Reset();
  // The source fills the fresh declaration and this record reads the same tree back, so fields
  // pass through the record-language form without any text.
  source.ExportFields(*data, "-");
  ImportFields(*data, "-");
  tag_ = source.tag_;
  name_ = source.name_;
  tree_.reset();
}

// ---- field helpers ---------------------------------------------------------------

void WriteInt(rl::Node& node, int32_t v) {
  if (rl::Value* value = node.AsValue()) value->SetInt(v);
}

void WriteFloat(rl::Node& node, float v) {
  if (rl::Value* value = node.AsValue()) value->SetFloat(v);
}

void WriteString(rl::Node& node, const std::string& v) {
  if (rl::Value* value = node.AsValue()) value->SetString(v);
}

void ReadInt(rl::Node& node, int32_t* v) {
  rl::Value* value = node.AsValue();
  // A value that does not convert raises rl::kSyntax; nodes that are not values are skipped.
  if (value && !value->GetInt(v)) Fail(rl::kSyntax);
}

void ReadFloat(rl::Node& node, float* v) {
  rl::Value* value = node.AsValue();
  if (value && !value->GetFloat(v)) Fail(rl::kSyntax);
}

void ReadString(rl::Node& node, std::string* v) {
  // Strings take the value's text as it is and never fail.
  if (rl::Value* value = node.AsValue()) *v = value->text();
}

}  // namespace brel
