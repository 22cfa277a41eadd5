/*
 * Wraps every recordset operation of the base class in Call, which runs it on the user-interface
 * thread or gives the window-less answer. Each wrapper passes its MultiDaoOp number, which only
 * labels the queued call, and value-returning wrappers also pass the answer for a thread without a
 * main window. Operations outside the numbered table pass -1 and are queued under a generic label.
 * The lambdas capture by reference, which holds because Call returns only after the operation has
 * run or been skipped.
 */
#include "kzv/database/multi_dao_recordset.h"

namespace kzv::db {

namespace {

// Indexed by MultiDaoOp, so the entries must stay in the enum's order; sizing the array by
// kMultiDaoOpCount makes any extra entry a compile error.
constexpr const char* kOpNames[kMultiDaoOpCount] = {
    "MultiDaoOpen",
    "MultiDaoClose",
    "MultiDaoIsOpen",
    "MultiDaoIsBOF",
    "MultiDaoIsEOF",
    "MultiDaoIsDeleted",
    "MultiDaoIsFieldDirty",
    "MultiDaoIsFieldNull",
    "MultiDaoIsFieldNullable",
    "MultiDaoGetName",
    "MultiDaoGetType",
    "MultiDaoGetSQL",
    "MultiDaoGetEditMode",
    "MultiDaoGetLastModifiedBookmark",
    "MultiDaoGetRecordCount",
    "MultiDaoMoveNext",
    "MultiDaoMovePrev",
    "MultiDaoMoveFirst",
    "MultiDaoMoveLast",
    "MultiDaoMove",
    "MultiDaoFindNext",
    "MultiDaoFindPrev",
    "MultiDaoFindFirst",
    "MultiDaoFindLast",
    "MultiDaoFind",
    "MultiDaoGetBookmark",
    "MultiDaoSetBookmark",
    "MultiDaoAddNew",
    "MultiDaoEdit",
    "MultiDaoUpdate",
    "MultiDaoDelete",
    "MultiDaoCancelUpdate",
    "MultiDaoRequery",
};

using Base = dao::Recordset;

}  // namespace

// The range check keeps -1 and kMultiDaoOpCount from reading past the table; both give "".
const char* MultiDaoOpName(int op) { return op >= 0 && op < kMultiDaoOpCount ? kOpNames[op] : ""; }

const char* CMultiDaoRecordSet::OpLabel(int op) {
  const char* name = MultiDaoOpName(op);
  // Every table entry is non-empty, so "" only marks an out-of-range number, which falls back to
  // the generic label.
  return *name ? name : "MultiDaoCall";
}

CMultiDaoRecordSet::CMultiDaoRecordSet(dao::Database* database) : dao::Recordset(database) {}

std::string CMultiDaoRecordSet::GetDefaultDBName() const { return "TEST.mdb"; }

// The caller's open type, source and options travel with the call.
void CMultiDaoRecordSet::Open(short open_type, const std::string& sql, int options) {
  // The caller's arguments are used by reference inside the lambda; they stay alive because the
  // caller waits for it to run.
  Call(kMultiDaoOpen, [&] { Base::Open(open_type, sql, options); });
}
void CMultiDaoRecordSet::Close() {
  Call(kMultiDaoClose, [&] { Base::Close(); });
}
bool CMultiDaoRecordSet::IsOpen() const {
  return Call(kMultiDaoIsOpen, false, [&] { return Base::IsOpen(); });
}
bool CMultiDaoRecordSet::IsBOF() const {
  return Call(kMultiDaoIsBOF, true, [&] { return Base::IsBOF(); });
}
bool CMultiDaoRecordSet::IsEOF() const {
  return Call(kMultiDaoIsEOF, true, [&] { return Base::IsEOF(); });
}
bool CMultiDaoRecordSet::IsDeleted() const {
  return Call(kMultiDaoIsDeleted, false, [&] { return Base::IsDeleted(); });
}
bool CMultiDaoRecordSet::IsFieldDirty(std::string_view field) const {
  return Call(kMultiDaoIsFieldDirty, false, [&] { return Base::IsFieldDirty(field); });
}
bool CMultiDaoRecordSet::IsFieldNull(std::string_view field) const {
  return Call(kMultiDaoIsFieldNull, false, [&] { return Base::IsFieldNull(field); });
}
bool CMultiDaoRecordSet::IsFieldNullable(std::string_view field) const {
  return Call(kMultiDaoIsFieldNullable, false, [&] { return Base::IsFieldNullable(field); });
}
std::string CMultiDaoRecordSet::GetName() const {
  return Call(kMultiDaoGetName, std::string("ERROR"), [&] { return Base::GetName(); });
}
short CMultiDaoRecordSet::GetType() const {
  // short{0} makes Call's deduced result type short; a plain 0 would deduce int.
  return Call(kMultiDaoGetType, short{0}, [&] { return Base::GetType(); });
}
std::string CMultiDaoRecordSet::GetSQL() const {
  return Call(kMultiDaoGetSQL, std::string(), [&] { return Base::GetSQL(); });
}
short CMultiDaoRecordSet::GetEditMode() const {
  return Call(kMultiDaoGetEditMode, short{0}, [&] { return Base::GetEditMode(); });
}
dao::Bookmark CMultiDaoRecordSet::GetLastModifiedBookmark() const {
  // An empty bookmark is the window-less answer.
  return Call(kMultiDaoGetLastModifiedBookmark, dao::Bookmark{}, [&] { return Base::GetLastModifiedBookmark(); });
}
long CMultiDaoRecordSet::GetRecordCount() const {
  // The L suffix makes the deduced result type long, matching the return type.
  return Call(kMultiDaoGetRecordCount, 0L, [&] { return Base::GetRecordCount(); });
}
void CMultiDaoRecordSet::MoveNext() {
  Call(kMultiDaoMoveNext, [&] { Base::MoveNext(); });
}
void CMultiDaoRecordSet::MovePrev() {
  Call(kMultiDaoMovePrev, [&] { Base::MovePrev(); });
}
void CMultiDaoRecordSet::MoveFirst() {
  Call(kMultiDaoMoveFirst, [&] { Base::MoveFirst(); });
}
void CMultiDaoRecordSet::MoveLast() {
  Call(kMultiDaoMoveLast, [&] { Base::MoveLast(); });
}
void CMultiDaoRecordSet::Move(long rows) {
  Call(kMultiDaoMove, [&] { Base::Move(rows); });
}
bool CMultiDaoRecordSet::FindNext(const dao::Criteria& criteria) {
  // A window-less find answers false, so a lookup built on it reports no match there.
  return Call(kMultiDaoFindNext, false, [&] { return Base::FindNext(criteria); });
}
bool CMultiDaoRecordSet::FindPrev(const dao::Criteria& criteria) {
  return Call(kMultiDaoFindPrev, false, [&] { return Base::FindPrev(criteria); });
}
bool CMultiDaoRecordSet::FindFirst(const dao::Criteria& criteria) {
  return Call(kMultiDaoFindFirst, false, [&] { return Base::FindFirst(criteria); });
}
bool CMultiDaoRecordSet::FindLast(const dao::Criteria& criteria) {
  return Call(kMultiDaoFindLast, false, [&] { return Base::FindLast(criteria); });
}
bool CMultiDaoRecordSet::Find(short find_type, const dao::Criteria& criteria) {
  return Call(kMultiDaoFind, false, [&] { return Base::Find(find_type, criteria); });
}
dao::Bookmark CMultiDaoRecordSet::GetBookmark() const {
  return Call(kMultiDaoGetBookmark, dao::Bookmark{}, [&] { return Base::GetBookmark(); });
}
void CMultiDaoRecordSet::SetBookmark(const dao::Bookmark& bookmark) {
  Call(kMultiDaoSetBookmark, [&] { Base::SetBookmark(bookmark); });
}
void CMultiDaoRecordSet::AddNew() {
  // A void operation does nothing on a window-less thread, so an AddNew and Update pair writes no
  // row there.
  Call(kMultiDaoAddNew, [&] { Base::AddNew(); });
}
void CMultiDaoRecordSet::Edit() {
  Call(kMultiDaoEdit, [&] { Base::Edit(); });
}
void CMultiDaoRecordSet::Update() {
  Call(kMultiDaoUpdate, [&] { Base::Update(); });
}
void CMultiDaoRecordSet::Delete() {
  Call(kMultiDaoDelete, [&] { Base::Delete(); });
}
void CMultiDaoRecordSet::CancelUpdate() {
  Call(kMultiDaoCancelUpdate, [&] { Base::CancelUpdate(); });
}
void CMultiDaoRecordSet::Requery() {
  Call(kMultiDaoRequery, [&] { Base::Requery(); });
}
// Not in the old table of operations, but they move the shared row too.
long CMultiDaoRecordSet::GetAbsolutePosition() const {
  // -1 serves both as the label number and as the window-less position.
  return Call(-1, -1L, [&] { return Base::GetAbsolutePosition(); });
}
void CMultiDaoRecordSet::SetAbsolutePosition(long position) {
  Call(-1, [&] { Base::SetAbsolutePosition(position); });
}
dao::Value CMultiDaoRecordSet::GetFieldValue(std::string_view field) const {
  // A default dao::Value is the window-less answer.
  return Call(-1, dao::Value(), [&] { return Base::GetFieldValue(field); });
}
void CMultiDaoRecordSet::SetFieldValue(std::string_view field, const dao::Value& value) {
  Call(-1, [&] { Base::SetFieldValue(field, value); });
}
void CMultiDaoRecordSet::SetFieldNull(std::string_view field) {
  Call(-1, [&] { Base::SetFieldNull(field); });
}

}  // namespace kzv::db
