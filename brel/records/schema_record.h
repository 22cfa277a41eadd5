// The common frame of a record class with a schema: it writes itself and
// reads itself through its schema text, and clones by copying its fields
// through that text.
#ifndef BREL_RECORDS_SCHEMA_RECORD_H_
#define BREL_RECORDS_SCHEMA_RECORD_H_

#include <memory>
#include <string>

#include "brel/records/fingerprint_object.h"

namespace brel {

template <class Derived>
class SchemaRecord : public FingerprintObject {
 public:
  int ToRecord(FingerprintObject& target) override { return ToRecordWithSchema(target, Derived::kSchema); }
  std::unique_ptr<rl::Node> GetSchema(int* status) override {
    if (status) *status = 0;
    return GetSchemaWith(Derived::kSchema);
  }
  std::unique_ptr<FingerprintObject> Clone() override {
    auto copy = std::make_unique<Derived>();
    copy->CopyFields(*this, Derived::kSchema);
    return copy;
  }
};

// Records whose members are plain fields: the node named like the instance
// is the record's data node and is visited whole (an import resets first);
// any other node is one member, matched by its name.
template <class Derived>
class FieldRecord : public SchemaRecord<Derived> {
 public:
  void ExportFields(rl::Node& node, const std::string& instance) override {
    if (node.name() == instance) {
      node.WriteValue(*this, instance);
      return;
    }
    WriteMember(node);
  }
  void ImportFields(rl::Node& node, const std::string& instance) override {
    if (node.name() == instance) {
      this->Reset();
      node.ReadValue(*this, instance);
      return;
    }
    ReadMember(node);
  }

 protected:
  virtual void WriteMember(rl::Node& node) = 0;
  virtual void ReadMember(rl::Node& node) = 0;
};

}  // namespace brel

#endif  // BREL_RECORDS_SCHEMA_RECORD_H_
