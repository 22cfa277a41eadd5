/*
 * Moves links between links_ and a parsed record tree one field at a time. For the multiplet node
 * named by the instance, export copies each link into bound_ and has the node append an element,
 * which calls back here once per field. Import walks the node's elements and appends bound_ after
 * each one is read. Every other node is matched by name to a field of bound_.
 */
#include "brel/records/link_record.h"

namespace brel {
namespace {

// Unknown names give null, so nodes that are not link fields are passed over.
std::string* Field(Link& l, const std::string& name) {
  if (name == "NFrom") return &l.NFrom;
  if (name == "VFrom") return &l.VFrom;
  if (name == "NTo") return &l.NTo;
  if (name == "VTo") return &l.VTo;
  if (name == "Comment") return &l.Comment;
  return nullptr;
}

}  // namespace

void LinkRecord::Reset() {
  tag_ = "lnk";
  name_ = "";
  data_ = MemBlock::FromText("");
  flag_ = false;
}

void LinkRecord::AddLink(const std::string& from_name, const std::string& from_variant, const std::string& to_name,
                         const std::string& to_variant, const std::string& comment) {
  links_.push_back({from_name, from_variant, to_name, to_variant, comment});
}

void LinkRecord::ExportFields(rl::Node& node, const std::string& instance) {
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == instance) {
    for (const Link& l : links_) {
      bound_ = l;
      list->AppendElement(*this, instance);
    }
    return;
  }
  if (std::string* f = Field(bound_, node.name())) WriteString(node, *f);
}

void LinkRecord::ImportFields(rl::Node& node, const std::string& instance) {
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == instance) {
    for (int st = list->ReadFirstElement(*this, instance); st == rl::kOk; st = list->ReadNextElement(*this, instance)) {
      links_.push_back(bound_);
    }
    return;
  }
  if (std::string* f = Field(bound_, node.name())) ReadString(node, f);
}

}  // namespace brel
