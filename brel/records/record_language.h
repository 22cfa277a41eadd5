// The record language: a self-describing text that declares record types
// (named lists of typed members) and holds data instances of them. Every
// schema record writes itself by filling the data node of its schema tree
// and writing the tree back as text; it reads by parsing a stored text and
// importing from its data node.
//
// Writing is byte-exact: nothing is indented, every line ends in CR LF,
// Integer values are " %d ", Float values " %6e ", strings are quoted and
// followed by a blank.
#ifndef BREL_RECORDS_RECORD_LANGUAGE_H_
#define BREL_RECORDS_RECORD_LANGUAGE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brel::rl {

// Token kinds: the index into the keyword table, kWord for a word or a
// quoted string, kEnd for the end of the text or an unterminated string.
enum TokenKind : int {
  kType = 0,
  kRecord = 1,
  kMultiplet = 2,
  kTypeData = 3,
  kRecordData = 4,
  kMultipletData = 5,
  kOpen = 6,
  kClose = 7,
  kSemicolon = 8,
  kInteger = 9,
  kFloat = 10,
  kString = 11,
  kExtern = 12,
  kRegistered = 13,
  kEndOfKeywords = 14,
  kWord = 15,
  kEnd = -1,
};

// Parse and node status codes.
inline constexpr int kOk = 0;
inline constexpr int kUnexpected = 1;
inline constexpr int kNextBeforeFirst = 3;
inline constexpr int kNoMore = 4;
inline constexpr int kSyntax = 8;
// No memory for the parse: the record layer's own code, so that it reads
// as no memory wherever a status is passed on as a code.
inline constexpr int kOutOfMemory = 3008;

// Deepest nesting of declarations and values the parser accepts; real
// schemas stay below ten.
inline constexpr int kMaxDepth = 64;

struct Token {
  std::string text;
  int kind = kEnd;
};

// Reads the token at pos and moves pos behind it.
Token NextToken(std::string_view text, size_t& pos);
// The keyword of a kind (0..14), or "".
std::string_view Keyword(int kind);
// Whether a name can be written so that it reads back as the same word.
bool IsPlainWord(std::string_view name);

enum class BasicKind { kInteger, kFloat, kString };

class Node;
class RecordDecl;
class RecordData;
class MultipletData;
class Value;

// What a record offers the tree: its fields are written into and read from
// nodes, matched by the node's name.
class FieldBinder {
 public:
  virtual ~FieldBinder() = default;
  virtual void ExportFields(Node& node, const std::string& instance) = 0;
  virtual void ImportFields(Node& node, const std::string& instance) = 0;
};

// One member of a record type, as data nodes see it.
struct MemberView {
  std::string name;
  const Node* type = nullptr;  // a BasicType or a RecordDecl
  bool multiplet = false;
};

class Node {
 public:
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  void AddChild(std::unique_ptr<Node> child);
  Node* FirstChild(int* status);
  Node* NextChild(int* status);
  size_t child_count() const { return children_.size(); }
  Node* child(size_t i) const { return children_[i].get(); }
  // A child by name, case-sensitive.
  Node* FindChild(std::string_view name) const;
  // The first child that is a RecordData node or, failing that, a
  // MultipletData node.
  Node* FirstDataNode() const;

  virtual std::string WriteText(const std::string& indent) const;
  virtual void ReadValue(FieldBinder& record, const std::string& instance);
  virtual void WriteValue(FieldBinder& record, const std::string& instance);
  virtual bool HasContent() const { return !children_.empty(); }

  virtual RecordDecl* AsRecordDeclaration() { return nullptr; }
  virtual RecordData* AsRecordData() { return nullptr; }
  virtual MultipletData* AsMultipletData() { return nullptr; }
  virtual Value* AsValue() { return nullptr; }
  virtual bool IsBasicValue() const { return false; }
  // The basic type this node stands for, or null.
  virtual const Node* AsBasicTypeNode() const { return nullptr; }
  virtual BasicKind basic_kind() const { return BasicKind::kString; }
  // The member this node declares, if it declares one.
  virtual bool Member(MemberView* out) const;

 protected:
  Node() = default;
  explicit Node(std::string name) : name_(std::move(name)) {}

  std::string name_;
  std::vector<std::unique_ptr<Node>> children_;
  size_t cursor_ = static_cast<size_t>(-1);
};

// "Type Integer|Float|String name": a basic type, and in a record also a
// member of that name.
class BasicType : public Node {
 public:
  BasicType(BasicKind kind, std::string name) : Node(std::move(name)), kind_(kind) {}
  std::string WriteText(const std::string& indent) const override;
  const Node* AsBasicTypeNode() const override { return this; }
  BasicKind basic_kind() const override { return kind_; }
  bool Member(MemberView* out) const override;

 private:
  BasicKind kind_;
};

// "Type Extern|Registered name": a type declared outside, under its name.
class AliasType : public Node {
 public:
  AliasType(int base_kind, const Node* target, std::string name)
      : Node(std::move(name)), base_kind_(base_kind), target_(target) {}
  std::string WriteText(const std::string& indent) const override;
  const Node* AsBasicTypeNode() const override { return target_->AsBasicTypeNode(); }
  BasicKind basic_kind() const override { return target_->basic_kind(); }
  bool Member(MemberView* out) const override;
  const Node* target() const { return target_; }

 private:
  int base_kind_;
  const Node* target_;
};

// "typename membername" or "Multiplet typename membername".
class MemberDecl : public Node {
 public:
  MemberDecl(const Node* type, std::string type_name, std::string member, bool multiplet)
      : Node(std::move(member)), type_(type), type_name_(std::move(type_name)), multiplet_(multiplet) {}
  std::string WriteText(const std::string& indent) const override;
  bool Member(MemberView* out) const override;

 private:
  const Node* type_;
  std::string type_name_;
  bool multiplet_;
};

class RecordDecl : public Node {
 public:
  RecordDecl(std::string name, const RecordDecl* enclosing, const RecordDecl* outer)
      : Node(std::move(name)), enclosing_(enclosing), outer_(outer) {}
  std::string WriteText(const std::string& indent) const override;
  RecordDecl* AsRecordDeclaration() override { return this; }

  // The members in declaration order (kept until a child is added).
  const std::vector<MemberView>& Members() const;
  // A type visible here: own scope, the enclosing declarations, the outer scope.
  const Node* LookupType(const std::string& name) const;
  void DeclareType(const std::string& name, const Node* type);
  // A record declaration among the children, by name.
  const RecordDecl* FindRecord(std::string_view name) const;

 private:
  const RecordDecl* enclosing_;
  const RecordDecl* outer_;
  std::map<std::string, const Node*> scope_;
  mutable std::vector<MemberView> members_;
  mutable size_t members_of_ = static_cast<size_t>(-1);
};

// A value of a basic type.
class Value : public Node {
 public:
  // Starts as the member's zero so that an unfilled member still reads back.
  Value(const Node* type, std::string name);
  std::string WriteText(const std::string& indent) const override;
  Value* AsValue() override { return this; }
  bool IsBasicValue() const override { return true; }
  bool HasContent() const override { return true; }
  BasicKind basic_kind() const override { return type_->basic_kind(); }

  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }
  // The named form "TypeData typename{instance "value"}".
  void SetInstance(std::string type_name, std::string instance);

  void SetInt(int32_t v);
  void SetFloat(float v);
  // A text holding a double quote could not be read back: 3022.
  void SetString(const std::string& v);
  // Checked conversions; false when the text is no such number.
  bool GetInt(int32_t* v) const;
  bool GetFloat(float* v) const;

 private:
  const Node* type_;
  std::string text_;
  bool named_ = false;
  std::string type_name_;
};

// Data of a record type: one value per member. A header node (declared in
// a record declaration) writes "RecordData type instance"; member values
// and multiplet elements write only their body.
class RecordData : public Node {
 public:
  RecordData(const RecordDecl* type, std::string name, bool header)
      : Node(std::move(name)), type_(type), header_(header) {}
  std::string WriteText(const std::string& indent) const override;
  void ReadValue(FieldBinder& record, const std::string& instance) override;
  void WriteValue(FieldBinder& record, const std::string& instance) override;
  RecordData* AsRecordData() override { return this; }
  const RecordDecl* type() const { return type_; }
  // One empty value node per member of the type.
  void MakeValueNodes();

 private:
  const RecordDecl* type_;
  bool header_;
};

class MultipletData : public Node {
 public:
  MultipletData(const RecordDecl* type, std::string name, bool header);
  std::string WriteText(const std::string& indent) const override;
  MultipletData* AsMultipletData() override { return this; }
  const RecordDecl* type() const { return type_; }

  // Writes the record's bound fields into the open element and commits it
  // when it received values.
  void AppendElement(FieldBinder& record, const std::string& instance);
  // Read the first or next committed element into the record's bound
  // fields; kNoMore when there is none.
  int ReadFirstElement(FieldBinder& record, const std::string& instance);
  int ReadNextElement(FieldBinder& record, const std::string& instance);
  void AddElement(std::unique_ptr<RecordData> element);

 private:
  int ReadFrom(size_t index, FieldBinder& record, const std::string& instance);

  const RecordDecl* type_;
  bool header_;
  std::unique_ptr<RecordData> open_;
  size_t read_ = 0;
};

// A new data node of the given kind (RecordData when multiplet is false).
std::unique_ptr<Node> MakeDataNode(const RecordDecl* type, std::string name, bool multiplet);

// Parses a type or record declaration; null and a non-zero status on
// failure. outer is the scope of types declared outside, or null.
std::unique_ptr<Node> Parse(std::string_view text, int* status, const RecordDecl* outer = nullptr);

}  // namespace brel::rl

#endif  // BREL_RECORDS_RECORD_LANGUAGE_H_
