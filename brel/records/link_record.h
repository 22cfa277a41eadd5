// The "lnk" record: links between records of a set, each from one (name,
// variant) pair to another with a comment.
#ifndef BREL_RECORDS_LINK_RECORD_H_
#define BREL_RECORDS_LINK_RECORD_H_

#include <string>
#include <vector>

#include "brel/records/schema_record.h"

namespace brel {

// Defaulted equality compares all five strings.
struct Link {
  std::string NFrom;
  std::string VFrom;
  std::string NTo;
  std::string VTo;
  std::string Comment;
  bool operator==(const Link&) const = default;
};

class LinkRecord : public SchemaRecord<LinkRecord> {
 public:
  // Each Type String line both declares a type and makes it a member of LinkType. The multiplet
  // instance is named - and holds no elements until ExportFields fills it.
  static constexpr const char* kSchema =
      "Record lnk { Record LinkType { Type String NFrom  Type String VFrom  Type String NTo  Type String VTo  "
      "Type String Comment } MultipletData LinkType - { } }";

  // Reset sets the tag to lnk and the data to a block holding only a NUL.
  LinkRecord() { Reset(); }
  void Reset() override;
  LinkRecord* CastToLinkRecord() override { return this; }
  void ExportFields(rl::Node& node, const std::string& instance) override;
  void ImportFields(rl::Node& node, const std::string& instance) override;

  void AddLink(const std::string& from_name, const std::string& from_variant, const std::string& to_name,
               const std::string& to_variant, const std::string& comment);
  void ClearLinks() { links_.clear(); }
  const std::vector<Link>& links() const { return links_; }

 private:
  // Holds the one link being moved to or from the tree; the pointers from Field point into it.
  Link bound_;
  std::vector<Link> links_;
  bool flag_ = false;
};

}  // namespace brel

#endif  // BREL_RECORDS_LINK_RECORD_H_
