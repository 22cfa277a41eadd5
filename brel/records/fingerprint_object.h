// The base of every record: a tag that names its kind, a name that tells it
// apart from others of its kind, and a block of bytes (a record-language
// text for schema records, a BMP file for pictures). Records are told
// apart only through the cast operations below.
#ifndef BREL_RECORDS_FINGERPRINT_OBJECT_H_
#define BREL_RECORDS_FINGERPRINT_OBJECT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "brel/records/mem_block.h"
#include "brel/records/record_language.h"

namespace brel {

class UserDataObject;
class MinutiaList;
class GrayImage;
class B03Image;
class LinkRecord;
class CommentRecord;
class BvvRecord;
class BifuSamplesRecord;
class RidgesSetRecord;
class ProxyRecord;
class ArcRecord;
class FftFilterRecord;

// The archive cipher: both operations answer 0 on success.
class RecordCipher {
 public:
  virtual ~RecordCipher() = default;
  virtual int Encrypt(const MemBlock& in, MemBlock& out) = 0;
  virtual int Decrypt(const MemBlock& in, MemBlock& out) = 0;
};

// Tags and names compare without regard to case.
bool SameTag(std::string_view a, std::string_view b);

class FingerprintObject : public rl::FieldBinder {
 public:
  // A plain record: tag "property", no name, data the empty text.
  FingerprintObject();
  // An empty tag raises 3017.
  FingerprintObject(std::string tag, int64_t size);
  // Loads the plain record file "<file>.<tag>"; the name is the text after
  // the first "_" of the file's last path component (3015, 3018).
  FingerprintObject(const std::string& file, const std::string& tag, RecordCipher* cipher);
  FingerprintObject(const FingerprintObject& other);
  FingerprintObject& operator=(const FingerprintObject& other);

  // The operation table, in its fixed order.
  virtual void Reset() {}
  ~FingerprintObject() override;
  virtual FingerprintObject& AssignBase(const FingerprintObject& other);
  virtual int ToRecord(FingerprintObject& target);
  virtual int SaveToFile(const std::string& base_path, RecordCipher* cipher);
  virtual int LoadFromFile(const std::string& base_path, RecordCipher* cipher);
  virtual void FromRecord(const FingerprintObject& plain) { (void)plain; }
  // The parsed declaration with the record's fields (caller owns), or null
  // and *status = 1 for records without a schema.
  virtual std::unique_ptr<rl::Node> GetSchema(int* status);
  virtual int TypeQuery(int* out) const;
  virtual std::unique_ptr<FingerprintObject> Clone();
  virtual FingerprintObject* CastToFingerprintObject() { return this; }
  virtual UserDataObject* CastToUserData() { return nullptr; }
  virtual MinutiaList* CastToMinutiaList() { return nullptr; }
  virtual GrayImage* CastToGrayImage() { return nullptr; }
  virtual B03Image* CastToB03Image() { return nullptr; }
  virtual LinkRecord* CastToLinkRecord() { return nullptr; }
  virtual CommentRecord* CastToCommentRecord() { return nullptr; }
  virtual BvvRecord* CastToBvvRecord() { return nullptr; }
  virtual BifuSamplesRecord* CastToBifuSamplesRecord() { return nullptr; }
  virtual RidgesSetRecord* CastToRidgesSetRecord() { return nullptr; }
  virtual ProxyRecord* CastToProxyRecord() { return nullptr; }
  virtual ArcRecord* CastToArcRecord() { return nullptr; }
  virtual void* Unnamed22() { return nullptr; }
  void ExportFields(rl::Node& node, const std::string& instance) override;
  void ImportFields(rl::Node& node, const std::string& instance) override;
  virtual const rl::RecordDecl* GetParseContext() const { return nullptr; }
  // Only the fft record answers; kept here so callers need no other RTTI.
  virtual FftFilterRecord* CastToFftFilterRecord() { return nullptr; }

  // Shared bodies of the schema classes.
  int ToRecordWithSchema(FingerprintObject& target, std::string_view schema);
  std::unique_ptr<rl::Node> GetSchemaWith(std::string_view schema);
  // Parses the plain record's text and imports the fields; the parser's
  // status, or the code of a value that does not convert.
  int ParseData(const FingerprintObject& plain, const rl::RecordDecl* context);
  void CopyFields(FingerprintObject& source, std::string_view schema);

  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const MemBlock& data() const { return data_; }
  MemBlock& data() { return data_; }
  void set_data(MemBlock data) { data_ = std::move(data); }
  bool TagIs(std::string_view tag) const { return SameTag(tag_, tag); }

  // "<base without extension>[_<name>].<tag>"
  static std::string RecordFilePath(const std::string& base_path, const std::string& name, const std::string& tag);

 protected:
  std::string tag_;
  std::string name_;
  MemBlock data_;
  std::unique_ptr<rl::Node> tree_;
};

// Helpers for the field import and export of the record classes. A value
// that does not convert raises 8.
void WriteInt(rl::Node& node, int32_t v);
void WriteFloat(rl::Node& node, float v);
void WriteString(rl::Node& node, const std::string& v);
void ReadInt(rl::Node& node, int32_t* v);
void ReadFloat(rl::Node& node, float* v);
void ReadString(rl::Node& node, std::string* v);

// Writes bytes to path through a temporary file in the same folder that is
// flushed and renamed, so the old file survives any failure (3015).
// A file the library reads is taken only when it is a regular file, and
// is opened without blocking, so a FIFO or a device planted under its name
// is refused at once. The whole file into `out`; false when it cannot be
// read or is larger than 2 GiB.
bool ReadRegularFile(const std::string& path, std::string& out);
// The same check, then a stream to read it (null when refused).
std::FILE* OpenRegularFile(const std::string& path);
int WriteFileAtomically(const std::string& path, const MemBlock& bytes);
// Spelled with "\" or "/": both split paths.
std::string NativePath(const std::string& path);

}  // namespace brel

#endif  // BREL_RECORDS_FINGERPRINT_OBJECT_H_
