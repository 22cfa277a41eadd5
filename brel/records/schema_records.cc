/*
 * Gives three FieldRecord classes their member reads and writes, each matching a node's name to
 * one field. FieldRecord calls Reset before reading the data node, so Reset sets the tag and the
 * defaults that members missing from the text keep.
 */
#include "brel/records/schema_records.h"

namespace brel {

void ProxyRecord::Reset() {
  tag_ = "pxy";
  XDim = 0;
  YDim = 0;
}

void ProxyRecord::WriteMember(rl::Node& node) {
  if (node.name() == "XDim") WriteInt(node, XDim);
  if (node.name() == "YDim") WriteInt(node, YDim);
  if (node.name() == "PicVariant") WriteString(node, PicVariant);
}

void ProxyRecord::ReadMember(rl::Node& node) {
  if (node.name() == "XDim") ReadInt(node, &XDim);
  if (node.name() == "YDim") ReadInt(node, &YDim);
  if (node.name() == "PicVariant") ReadString(node, &PicVariant);
}

// Reset here leaves Kommentar as it is, so an import without that member keeps the earlier text.
void BvvRecord::Reset() { tag_ = "bvv"; }

void BvvRecord::WriteMember(rl::Node& node) {
  if (node.name() == "Kommentar") WriteString(node, Kommentar);
}

void BvvRecord::ReadMember(rl::Node& node) {
  if (node.name() == "Kommentar") ReadString(node, &Kommentar);
}

void CommentRecord::Reset() {
  tag_ = "txt";
  // Unlike bvv, a comment falls back to this text when it is reset.
  Kommentar = "no comment";
}

void CommentRecord::WriteMember(rl::Node& node) {
  if (node.name() == "Kommentar") WriteString(node, Kommentar);
}

void CommentRecord::ReadMember(rl::Node& node) {
  if (node.name() == "Kommentar") ReadString(node, &Kommentar);
}

}  // namespace brel
