/*
 * Reads and writes a small record language through a tokenizer, a tree of declaration and data
 * nodes, and a recursive-descent parser. Parse takes one top-level Type or Record declaration. It
 * builds the tree, resolving type names through nested scopes and then an optional outer
 * declaration. Data nodes reach C++ objects through FieldBinder: WriteValue and AppendElement call
 * ExportFields once per value node, ReadValue and the element reads call ImportFields, and
 * WriteText gives the text back. Values carry no names and are taken in the order of their record
 * type's members.
 */
#include "brel/records/record_language.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "brel/records/failure.h"

namespace brel::rl {
namespace {

// A word equal to one of these before kEndOfKeywords gets its index as token kind, and the kind
// constants index this array in turn, as in BasicKeyword.
constexpr std::array<std::string_view, 15> kKeywords = {
    "Type",    "Record", "Multiplet", "TypeData", "RecordData", "MultipletData", "{", "}",
    ";",       "Integer", "Float",    "String",   "Extern",     "Registered",    "EndOfKeywords"};

constexpr std::string_view kSep = " ";
// Every written line ends with CR LF, and the tokenizer treats both as blanks.
constexpr std::string_view kEol = "\r\n";
// Text of a node kind that has no text form of its own.
constexpr std::string_view kNoText = "ein'gfohrn..";

// Tabs are not blanks here, so a tab stays inside a word; Trim does remove tabs around numbers.
bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }
// A quote ends a bare word, so ab"c" reads as ab and then the quoted c.
bool EndsWord(char c) { return IsBlank(c) || c == '{' || c == '}' || c == ';' || c == '"'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be a base-10 number in int32 range: " 12 " gives 12, while "12x", ""
// and 3000000000 are refused and leave out unchanged.
bool ParseInt(std::string_view text, int32_t* out) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// strtof must consume the whole trimmed text, so "1.5" passes and "1.5f" does not.
bool ParseFloat(std::string_view text, float* out) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  *out = v;
  return true;
}

bool ValidBasic(BasicKind kind, std::string_view text) {
  int32_t i;
  float f;
  switch (kind) {
    case BasicKind::kInteger:
      return ParseInt(text, &i);
    case BasicKind::kFloat:
      return ParseFloat(text, &f);
    case BasicKind::kString:
      return true;
  }
  return true;
}

std::string_view BasicKeyword(BasicKind kind) {
  switch (kind) {
    case BasicKind::kInteger:
      return kKeywords[kInteger];
    case BasicKind::kFloat:
      return kKeywords[kFloat];
    case BasicKind::kString:
      return kKeywords[kString];
  }
  return kKeywords[kString];
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

}  // namespace

// Skips blanks and returns one token, advancing pos past it; at the end of the text the token is
// kEnd.
Token NextToken(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (pos >= text.size()) return {"", kEnd};
  const char c = text[pos];
  if (c == '"') {
    // A quoted word has no escapes and runs to the next quote. It is always kWord, even when it
    // spells a keyword, and without a closing quote the rest of the text is dropped and kEnd
    // returned.
    const size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos) {
      pos = text.size();
      return {"", kEnd};
    }
    Token t{std::string(text.substr(pos + 1, close - pos - 1)), kWord};
    pos = close + 1;
    return t;
  }
  if (c == ';') return ++pos, Token{";", kSemicolon};
  if (c == '{') return ++pos, Token{"{", kOpen};
  if (c == '}') return ++pos, Token{"}", kClose};
  // Braces and semicolons were handled above, so only the other keywords can match here.
  const size_t start = pos;
  while (pos < text.size() && !EndsWord(text[pos])) ++pos;
  Token t{std::string(text.substr(start, pos - start)), kWord};
  for (int k = 0; k < kEndOfKeywords; ++k) {
    if (kKeywords[k] == t.text) {
      t.kind = k;
      break;
    }
  }
  return t;
}

std::string_view Keyword(int kind) {
  if (kind < 0 || kind >= static_cast<int>(kKeywords.size())) return {};
  return kKeywords[kind];
}

// True only for names that read back as the same bare kWord token: not empty, free of blanks,
// braces, semicolons, quotes and NUL, and not a keyword.
bool IsPlainWord(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (EndsWord(c) || c == '\0') return false;
  }
  for (int k = 0; k < kEndOfKeywords; ++k) {
    if (kKeywords[k] == name) return false;
  }
  return true;
}

// ---- Node ------------------------------------------------------------------

void Node::AddChild(std::unique_ptr<Node> child) { children_.push_back(std::move(child)); }

// The cursor is set to the all-ones size_t when there is nothing to walk, and NextChild reads that
// as no walk in progress.
Node* Node::FirstChild(int* status) {
  if (children_.empty()) {
    cursor_ = static_cast<size_t>(-1);
    if (status) *status = kNoMore;
    return nullptr;
  }
  cursor_ = 0;
  if (status) *status = kOk;
  return children_[0].get();
}

Node* Node::NextChild(int* status) {
  if (cursor_ == static_cast<size_t>(-1)) {
    if (status) *status = kNextBeforeFirst;
    return nullptr;
  }
  // Running off the end also drops the cursor, so a further NextChild reports kNextBeforeFirst
  // rather than kNoMore.
  if (cursor_ + 1 >= children_.size()) {
    cursor_ = static_cast<size_t>(-1);
    if (status) *status = kNoMore;
    return nullptr;
  }
  ++cursor_;
  if (status) *status = kOk;
  return children_[cursor_].get();
}

Node* Node::FindChild(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

// Record data wins over multiplet data whatever their order: for children multiplet M and then
// record R, R is returned.
Node* Node::FirstDataNode() const {
  for (const auto& c : children_) {
    if (c->AsRecordData()) return c.get();
  }
  for (const auto& c : children_) {
    if (c->AsMultipletData()) return c.get();
  }
  return nullptr;
}

// Defaults for kinds without text, values or members; a Member that returns false keeps a child
// out of RecordDecl::Members.
std::string Node::WriteText(const std::string&) const { return std::string(kNoText); }
void Node::ReadValue(FieldBinder&, const std::string&) {}
void Node::WriteValue(FieldBinder&, const std::string&) {}
bool Node::Member(MemberView*) const { return false; }

// ---- declarations ------------------------------------------------------------

std::string BasicType::WriteText(const std::string&) const {
  return Join({kKeywords[kType], kSep, BasicKeyword(kind_), kSep, name_, kEol});
}

// Inside a record a Type line declares a member of the same name whose type is this node.
bool BasicType::Member(MemberView* out) const {
  *out = {name_, this, false};
  return true;
}

std::string AliasType::WriteText(const std::string&) const {
  return Join({kKeywords[kType], kSep, kKeywords[base_kind_], kSep, name_, kEol});
}

// The member's type is the target found by lookup, so values follow the target's kind.
bool AliasType::Member(MemberView* out) const {
  *out = {name_, target_, false};
  return true;
}

std::string MemberDecl::WriteText(const std::string&) const {
  if (multiplet_) return Join({kKeywords[kMultiplet], kSep, type_name_, kSep, name_, kEol});
  return Join({type_name_, kSep, name_, kEol});
}

bool MemberDecl::Member(MemberView* out) const {
  const Node* t = type_;
  // Aliases are resolved here so that MakeMemberValue sees the target's kind.
  if (const auto* alias = dynamic_cast<const AliasType*>(t)) t = alias->target();
  *out = {name_, t, multiplet_};
  return true;
}

std::string RecordDecl::WriteText(const std::string& indent) const {
  const std::string inner = indent + "";
  std::string s = Join({indent, kKeywords[kRecord], kSep, name_, kEol, indent, "{", kEol});
  for (const auto& c : children_) s += c->WriteText(inner);
  s += Join({indent, "}", kEol});
  return s;
}

const std::vector<MemberView>& RecordDecl::Members() const {
  // Children are only ever appended, so their count tells a stale list.
  if (members_of_ != children_.size()) {
    members_.clear();
    for (const auto& c : children_) {
      MemberView m;
      // Only children whose Member returns true become members, in the order they were added; that
      // order fixes the positions of values in data text.
      if (c->Member(&m)) members_.push_back(std::move(m));
    }
    members_of_ = children_.size();
  }
  return members_;
}

const Node* RecordDecl::LookupType(const std::string& name) const {
  // Searches this declaration and its enclosing ones first, so an inner name hides an outer one.
  // Only then does it ask the outer declaration of the nearest one in the chain that has one.
  for (const RecordDecl* d = this; d; d = d->enclosing_) {
    auto it = d->scope_.find(name);
    if (it != d->scope_.end()) return it->second;
  }
  for (const RecordDecl* d = this; d; d = d->enclosing_) {
    if (d->outer_) return d->outer_->LookupType(name);
  }
  return nullptr;
}

// emplace keeps an existing entry, so when a name is declared twice, lookups find the first while
// both stay children.
void RecordDecl::DeclareType(const std::string& name, const Node* type) { scope_.emplace(name, type); }

const RecordDecl* RecordDecl::FindRecord(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->name() == name && c->AsRecordDeclaration()) return c->AsRecordDeclaration();
  }
  return nullptr;
}

// ---- values and data -------------------------------------------------------------

std::string Value::WriteText(const std::string&) const {
  // A named value is written as TypeData T{i "text"} on its own line. Strings are quoted with a
  // blank after, and numbers are written as stored, with their own blanks.
  if (named_) {
    return Join({kKeywords[kTypeData], kSep, type_name_, "{", name_, kSep, "\"", text_, "\"", "}", kEol});
  }
  if (basic_kind() == BasicKind::kString) return Join({"\"", text_, "\"", kSep});
  return text_;
}

// Numbers start as zero in the same form SetInt and SetFloat write; strings start empty.
Value::Value(const Node* type, std::string name) : Node(std::move(name)), type_(type) {
  if (basic_kind() == BasicKind::kInteger) text_ = " 0 ";
  if (basic_kind() == BasicKind::kFloat) text_ = " 0.000000e+00 ";
}

void Value::SetInstance(std::string type_name, std::string instance) {
  named_ = true;
  type_name_ = std::move(type_name);
  name_ = std::move(instance);
}

void Value::SetInt(int32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %d ", v);
  text_ = buf;
}

void Value::SetFloat(float v) {
  char buf[64];
  // %6e keeps six digits after the point, so 1.5f is written as 1.500000e+00 between blanks.
  std::snprintf(buf, sizeof buf, " %6e ", static_cast<double>(v));
  text_ = buf;
}

void Value::SetString(const std::string& v) {
  // A quote would end the quoted text early when read back, and a NUL cannot be kept, so either
  // one fails with kBadId.
  if (v.find('"') != std::string::npos || v.find('\0') != std::string::npos) Fail(code::kBadId);
  text_ = v;
}

bool Value::GetInt(int32_t* v) const { return ParseInt(text_, v); }
bool Value::GetFloat(float* v) const { return ParseFloat(text_, v); }

namespace {

// Builds an empty value node for one member. A multiplet member gives MultipletData of its record
// type, a basic type gives a Value, and anything else gives RecordData. None has a header, since
// its type comes from the declaration.
std::unique_ptr<Node> MakeMemberValue(const MemberView& m) {
  const Node* type = m.type;
  if (m.multiplet) return std::make_unique<MultipletData>(const_cast<Node*>(type)->AsRecordDeclaration(), m.name, false);
  if (type->AsBasicTypeNode()) return std::make_unique<Value>(type, m.name);
  return std::make_unique<RecordData>(const_cast<Node*>(type)->AsRecordDeclaration(), m.name, false);
}

}  // namespace

void RecordData::MakeValueNodes() {
  if (!type_) return;
  for (const MemberView& m : type_->Members()) AddChild(MakeMemberValue(m));
}

std::string RecordData::WriteText(const std::string& indent) const {
  std::string s;
  // Elements and nested records have no header line; their type and instance come from the
  // enclosing declaration.
  if (header_) s = Join({indent, kKeywords[kRecordData], kSep, type_ ? type_->name() : "", kSep, name_, kEol});
  s += Join({indent, "{", kEol});
  for (size_t i = 0; i < children_.size(); ++i) {
    // Values are separated by semicolons and carry no names, so they are read back by position.
    // With an empty indent, two integers 1 and 2 give {, CR LF, then " 1 ; 2 }" and CR LF.
    if (i > 0) s += ";";
    s += children_[i]->WriteText(indent + "");
  }
  s += Join({"}", kEol});
  return s;
}

void RecordData::ReadValue(FieldBinder& record, const std::string& instance) {
  // Each child goes to the record, which picks the field by the child's name.
  for (auto& c : children_) record.ImportFields(*c, instance);
}

void RecordData::WriteValue(FieldBinder& record, const std::string& instance) {
  // A node parsed from { } or freshly made as open_ has no children, so they are built from the
  // type's members before the first write.
  if (children_.empty()) MakeValueNodes();
  for (auto& c : children_) record.ExportFields(*c, instance);
}

MultipletData::MultipletData(const RecordDecl* type, std::string name, bool header)
    : Node(std::move(name)), type_(type), header_(header) {
  // open_ is the element being written; it stays out of children_ until it has content.
  open_ = std::make_unique<RecordData>(type_, type_ ? type_->name() : "", false);
}

std::string MultipletData::WriteText(const std::string& indent) const {
  std::string s;
  if (header_) s = Join({indent, kKeywords[kMultipletData], kSep, type_ ? type_->name() : "", kSep, name_, kEol});
  s += Join({indent, "{", kEol});
  for (const auto& c : children_) s += c->WriteText(indent + "");
  s += Join({indent, "}", kEol});
  return s;
}

void MultipletData::AppendElement(FieldBinder& record, const std::string& instance) {
  open_->WriteValue(record, instance);
  // When HasContent is false, the element stays as open_ for the next call, so no empty element is
  // added.
  if (!open_->HasContent()) return;
  children_.push_back(std::move(open_));
  open_ = std::make_unique<RecordData>(type_, type_ ? type_->name() : "", false);
}

int MultipletData::ReadFrom(size_t index, FieldBinder& record, const std::string& instance) {
  // Elements without values carry nothing to read.
  while (index < children_.size() && !children_[index]->HasContent()) ++index;
  // After the last element read_ equals the count, so later ReadNextElement calls keep returning
  // kNoMore.
  if (index >= children_.size()) {
    read_ = children_.size();
    return kNoMore;
  }
  read_ = index;
  children_[index]->ReadValue(record, instance);
  return kOk;
}

int MultipletData::ReadFirstElement(FieldBinder& record, const std::string& instance) {
  return ReadFrom(0, record, instance);
}

int MultipletData::ReadNextElement(FieldBinder& record, const std::string& instance) {
  return ReadFrom(read_ + 1, record, instance);
}

void MultipletData::AddElement(std::unique_ptr<RecordData> element) { children_.push_back(std::move(element)); }

std::unique_ptr<Node> MakeDataNode(const RecordDecl* type, std::string name, bool multiplet) {
  if (multiplet) return std::make_unique<MultipletData>(type, std::move(name), true);
  return std::make_unique<RecordData>(type, std::move(name), true);
}

// ---- parser ------------------------------------------------------------------------

namespace {

// status_ keeps the first error. A step that fails returns null or false, and its callers stop.
class Parser {
 public:
  Parser(std::string_view text, const RecordDecl* outer) : text_(text), outer_(outer) {}

  std::unique_ptr<Node> Root(int* status) {
    std::unique_ptr<Node> root;
    // Only one top-level declaration is read; text after it is not looked at.
    const Token t = Next();
    if (t.kind == kType) {
      root = ParseTypeDecl(nullptr);
    } else if (t.kind == kRecord) {
      root = ParseRecordDecl(nullptr, 0);
    } else {
      status_ = kSyntax;
    }
    if (status_ != kOk) root.reset();
    *status = status_;
    return root;
  }

 private:
  Token Next() { return NextToken(text_, pos_); }
  Token Peek() {
    size_t p = pos_;
    return NextToken(text_, p);
  }
  // Names are written bare, so only names that read back as the same word
  // are taken (a quoted name could hold blanks or spell a keyword).
  static bool IsName(const Token& t) { return t.kind == kWord && IsPlainWord(t.text); }
  // Returns nullptr so that a failing step can write return Error(...).
  std::nullptr_t Error(int status) {
    if (status_ == kOk) status_ = status;
    return nullptr;
  }
  const Node* Lookup(const RecordDecl* scope, const std::string& name) const {
    if (scope) return scope->LookupType(name);
    return outer_ ? outer_->LookupType(name) : nullptr;
  }

  // After "Type".
  std::unique_ptr<Node> ParseTypeDecl(const RecordDecl* scope) {
    // Reads the base and the name, as in Type Integer XPos, or Type Extern Foo, which needs a type
    // Foo that lookup already finds.
    const Token base = Next();
    const Token name = Next();
    if (!IsName(name)) return Error(kSyntax);
    switch (base.kind) {
      case kInteger:
        return std::make_unique<BasicType>(BasicKind::kInteger, name.text);
      case kFloat:
        return std::make_unique<BasicType>(BasicKind::kFloat, name.text);
      case kString:
        return std::make_unique<BasicType>(BasicKind::kString, name.text);
      case kExtern:
      case kRegistered: {
        // Both name a type declared outside; an unknown one is refused.
        const Node* target = Lookup(scope, name.text);
        if (!target) return Error(kSyntax);
        return std::make_unique<AliasType>(base.kind, target, name.text);
      }
      default:
        return Error(kSyntax);
    }
  }

  // After "Record".
  std::unique_ptr<RecordDecl> ParseRecordDecl(const RecordDecl* enclosing, int depth) {
    // The depth limit bounds the recursion over nested declarations and data.
    if (depth > kMaxDepth) return Error(kSyntax);
    const Token name = Next();
    if (!IsName(name)) return Error(kSyntax);
    if (Next().kind != kOpen) return Error(kSyntax);
    // Only a top-level declaration keeps the outer declaration; nested ones reach it through their
    // enclosing chain.
    auto decl = std::make_unique<RecordDecl>(name.text, enclosing, enclosing ? nullptr : outer_);
    for (;;) {
      const Token t = Next();
      switch (t.kind) {
        case kClose:
          return decl;
        case kType: {
          auto type = ParseTypeDecl(decl.get());
          if (!type) return nullptr;
          // Declared before the next token is read, so a type is visible to everything after it
          // and to nothing before it.
          decl->DeclareType(type->name(), type.get());
          decl->AddChild(std::move(type));
          break;
        }
        case kRecord: {
          auto nested = ParseRecordDecl(decl.get(), depth + 1);
          if (!nested) return nullptr;
          decl->DeclareType(nested->name(), nested.get());
          decl->AddChild(std::move(nested));
          break;
        }
        case kMultiplet: {
          const Token type_name = Next();
          const Token member = Next();
          if (type_name.kind != kWord || !IsName(member)) return Error(kSyntax);
          const Node* type = RecordType(decl->LookupType(type_name.text));
          if (!type) return Error(kSyntax);
          decl->AddChild(std::make_unique<MemberDecl>(type, type_name.text, member.text, true));
          break;
        }
        // A bare TypeData keyword here is passed over, and the loop goes on with the next token.
        case kTypeData:
          break;
        case kRecordData:
        case kMultipletData: {
          auto data = ParseDataNode(decl.get(), t.kind == kMultipletData, depth + 1);
          if (!data) return nullptr;
          decl->AddChild(std::move(data));
          break;
        }
        case kWord: {
          // A plain word starts a member declaration: a known type name followed by the member's
          // name.
          const Node* type = decl->LookupType(t.text);
          const Token member = Next();
          if (!type || !IsName(member)) return Error(kSyntax);
          decl->AddChild(std::make_unique<MemberDecl>(type, t.text, member.text, false));
          break;
        }
        case kEnd:
          return Error(kSyntax);
        // Any other keyword here, such as Integer or a semicolon, is kUnexpected rather than
        // kSyntax.
        default:
          return Error(kUnexpected);
      }
    }
  }

  // Resolves one alias level and gives null for anything that is not a record declaration.
  static const RecordDecl* RecordType(const Node* type) {
    if (const auto* alias = dynamic_cast<const AliasType*>(type)) type = alias->target();
    return type ? const_cast<Node*>(type)->AsRecordDeclaration() : nullptr;
  }

  // After "RecordData" or "MultipletData".
  std::unique_ptr<Node> ParseDataNode(const RecordDecl* scope, bool multiplet, int depth) {
    const Token type_name = Next();
    const Token instance = Next();
    if (type_name.kind != kWord || !IsName(instance)) return Error(kSyntax);
    const RecordDecl* type = RecordType(scope->LookupType(type_name.text));
    if (!type) return Error(kSyntax);
    if (multiplet) {
      auto node = std::make_unique<MultipletData>(type, instance.text, true);
      if (!ParseMultipletBody(*node, depth)) return nullptr;
      return node;
    }
    auto node = std::make_unique<RecordData>(type, instance.text, true);
    if (!ParseRecordBody(*node, depth)) return nullptr;
    return node;
  }

  bool ParseRecordBody(RecordData& node, int depth) {
    if (depth > kMaxDepth) return Error(kSyntax), false;
    if (Next().kind != kOpen) return Error(kSyntax), false;
    // { } right away leaves the node without children; WriteValue fills them in later.
    if (Peek().kind == kClose) {
      Next();
      return true;
    }
    // Reads one value per member in declaration order, each optionally followed by a semicolon, so
    // { 1 2 } and { 1 ; 2 } read alike.
    for (const MemberView& m : node.type()->Members()) {
      std::unique_ptr<Node> value = MakeMemberValue(m);
      if (Value* v = value->AsValue()) {
        if (!ParseBasicValue(*v)) return false;
      } else if (RecordData* r = value->AsRecordData()) {
        if (!ParseRecordBody(*r, depth + 1)) return false;
      } else if (!ParseMultipletBody(*value->AsMultipletData(), depth + 1)) {
        return false;
      }
      node.AddChild(std::move(value));
      if (Peek().kind == kSemicolon) Next();
    }
    const int close = Next().kind;
    if (close != kClose && close != kSemicolon) return Error(kSyntax), false;
    return true;
  }

  bool ParseBasicValue(Value& v) {
    Token t = Next();
    // A named value reads as TypeData T{i v}, for example TypeData T{i 5}, and its text is kept as
    // read.
    const bool named = t.kind == kTypeData;
    if (named) {
      const Token type_name = Next();
      if (!IsName(type_name) || Next().kind != kOpen) return Error(kSyntax), false;
      const Token instance = Next();
      t = Next();
      if (!IsName(instance) || t.kind != kWord || Next().kind != kClose) return Error(kSyntax), false;
      v.SetInstance(type_name.text, instance.text);
    } else if (t.kind != kWord) {
      return Error(kSyntax), false;
    }
    if (!ValidBasic(v.basic_kind(), t.text)) return Error(kSyntax), false;
    // Numbers keep the blanks the writer puts round them, so that a parsed
    // tree writes the same text again.
    const bool number = v.basic_kind() != BasicKind::kString && !named;
    // For example the token 12 is kept as " 12 ", the text SetInt writes.
    v.set_text(number ? " " + std::string(Trim(t.text)) + " " : t.text);
    return true;
  }

  bool ParseMultipletBody(MultipletData& node, int depth) {
    if (depth > kMaxDepth) return Error(kSyntax), false;
    if (Next().kind != kOpen) return Error(kSyntax), false;
    for (;;) {
      const Token t = Peek();
      if (t.kind == kClose) {
        Next();
        return true;
      }
      // Each element starts with its own brace: { {1 2} {3 4} } is a multiplet of two.
      if (t.kind != kOpen) return Error(kSyntax), false;
      auto element = std::make_unique<RecordData>(node.type(), node.type()->name(), false);
      if (!ParseRecordBody(*element, depth + 1)) return false;
      node.AddElement(std::move(element));
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  const RecordDecl* outer_;
  int status_ = kOk;
};

}  // namespace

std::unique_ptr<Node> Parse(std::string_view text, int* status, const RecordDecl* outer) {
  int local = kOk;
  // A null status is allowed; the null result is then the only sign of failure.
  if (!status) status = &local;
  try {
    return Parser(text, outer).Root(status);
  } catch (const std::bad_alloc&) {
    *status = kOutOfMemory;
    return nullptr;
  }
}

}  // namespace brel::rl
