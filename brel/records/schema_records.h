// The three simplest schema records: picture proxies, quality values and
// comments.
#ifndef BREL_RECORDS_SCHEMA_RECORDS_H_
#define BREL_RECORDS_SCHEMA_RECORDS_H_

#include <cstdint>
#include <string>

#include "brel/records/schema_record.h"

namespace brel {

// Stands for a picture in a set; the picture's records share its name.
class ProxyRecord : public FieldRecord<ProxyRecord> {
 public:
  static constexpr const char* kSchema =
      "Record pxy { Record ProxyType { Type Integer XDim  Type Integer YDim  Type String PicVariant } "
      "RecordData ProxyType - { } }";
  ProxyRecord() { Reset(); }
  void Reset() override;
  ProxyRecord* CastToProxyRecord() override { return this; }

  int32_t XDim = 0;
  int32_t YDim = 0;
  std::string PicVariant;

 protected:
  void WriteMember(rl::Node& node) override;
  void ReadMember(rl::Node& node) override;
};

// The quality values of a picture as one text.
class BvvRecord : public FieldRecord<BvvRecord> {
 public:
  static constexpr const char* kSchema =
      "Record bvv { Record BVValuesType { Type String Kommentar } RecordData BVValuesType - { } }";
  BvvRecord() : BvvRecord("no BVValues") {}
  explicit BvvRecord(std::string text) : Kommentar(std::move(text)) { Reset(); }
  void Reset() override;
  BvvRecord* CastToBvvRecord() override { return this; }

  std::string Kommentar;

 protected:
  void WriteMember(rl::Node& node) override;
  void ReadMember(rl::Node& node) override;
};

class CommentRecord : public FieldRecord<CommentRecord> {
 public:
  static constexpr const char* kSchema =
      "Record txt { Record CommentType { Type String Kommentar } RecordData CommentType - { } }";
  CommentRecord() { Reset(); }
  void Reset() override;
  CommentRecord* CastToCommentRecord() override { return this; }

  std::string Kommentar;

 protected:
  void WriteMember(rl::Node& node) override;
  void ReadMember(rl::Node& node) override;
};

}  // namespace brel

#endif  // BREL_RECORDS_SCHEMA_RECORDS_H_
