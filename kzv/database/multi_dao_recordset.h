// The base of every KZV recordset: each operation runs on the
// user-interface thread, directly when the caller is that thread, else
// queued there while the caller waits (see main_window_bridge.h).
//
// A thread without a main window (started without the framework) gets the
// old answers without anything being run: 0/false, "ERROR" for GetName, an
// empty bookmark. Only IsBOF and IsEOF answer true there, so that a walk
// "until IsEOF" over a table ends instead of spinning forever.
// A framework thread whose main window has gone gets
// dao::DaoException(kErrMainWindowGone) at once. A database exception of a
// marshalled call is rethrown in the calling thread.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "kzv/base/main_window_bridge.h"
#include "platform/dao_recordset.h"

namespace kzv::db {

enum MultiDaoOp : int {
  kMultiDaoOpen = 0,
  kMultiDaoClose,
  kMultiDaoIsOpen,
  kMultiDaoIsBOF,
  kMultiDaoIsEOF,
  kMultiDaoIsDeleted,
  kMultiDaoIsFieldDirty,
  kMultiDaoIsFieldNull,
  kMultiDaoIsFieldNullable,
  kMultiDaoGetName,
  kMultiDaoGetType,
  kMultiDaoGetSQL,
  kMultiDaoGetEditMode,
  kMultiDaoGetLastModifiedBookmark,
  kMultiDaoGetRecordCount,
  kMultiDaoMoveNext,
  kMultiDaoMovePrev,
  kMultiDaoMoveFirst,
  kMultiDaoMoveLast,
  kMultiDaoMove,
  kMultiDaoFindNext,
  kMultiDaoFindPrev,
  kMultiDaoFindFirst,
  kMultiDaoFindLast,
  kMultiDaoFind,
  kMultiDaoGetBookmark,
  kMultiDaoSetBookmark,
  kMultiDaoAddNew,
  kMultiDaoEdit,
  kMultiDaoUpdate,
  kMultiDaoDelete,
  kMultiDaoCancelUpdate,
  kMultiDaoRequery,
  kMultiDaoOpCount
};

// "MultiDaoOpen" ... "MultiDaoRequery"; "" for a number outside the table.
const char* MultiDaoOpName(int op);

class CMultiDaoRecordSet : public dao::Recordset {
 public:
  // Without a database the set opens GetDefaultDBName() itself.
  explicit CMultiDaoRecordSet(dao::Database* database);

  void Open(short open_type = dao::kOpenDynaset, const std::string& sql = {}, int options = 0) override;
  void Close() override;
  bool IsOpen() const override;
  bool IsBOF() const override;
  bool IsEOF() const override;
  bool IsDeleted() const override;
  bool IsFieldDirty(std::string_view field) const override;
  bool IsFieldNull(std::string_view field) const override;
  bool IsFieldNullable(std::string_view field) const override;
  std::string GetName() const override;
  short GetType() const override;
  std::string GetSQL() const override;
  short GetEditMode() const override;
  dao::Bookmark GetLastModifiedBookmark() const override;
  long GetRecordCount() const override;
  void MoveNext() override;
  void MovePrev() override;
  void MoveFirst() override;
  void MoveLast() override;
  void Move(long rows) override;
  bool FindNext(const dao::Criteria& criteria) override;
  bool FindPrev(const dao::Criteria& criteria) override;
  bool FindFirst(const dao::Criteria& criteria) override;
  bool FindLast(const dao::Criteria& criteria) override;
  bool Find(short find_type, const dao::Criteria& criteria) override;
  dao::Bookmark GetBookmark() const override;
  void SetBookmark(const dao::Bookmark& bookmark) override;
  void AddNew() override;
  void Edit() override;
  void Update() override;
  void Delete() override;
  void CancelUpdate() override;
  void Requery() override;
  long GetAbsolutePosition() const override;
  void SetAbsolutePosition(long position) override;
  dao::Value GetFieldValue(std::string_view field) const override;
  void SetFieldValue(std::string_view field, const dao::Value& value) override;
  void SetFieldNull(std::string_view field) override;

  std::string GetDefaultDBName() const override;

  // Runs `fn` as one call on the user-interface thread, so that a sequence
  // (find, read the fields, move on) is not interleaved with other
  // threads' calls. A thread without a main window gets a value-initialised
  // result and nothing runs.
  template <class F>
  auto Atomically(F&& fn) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      Call(-1, [&] { fn(); });
    } else {
      return Call(-1, R{}, fn);
    }
  }

 protected:
  // The operation's result on the user-interface thread; `no_window` for a
  // thread without a main window.
  template <class R, class F>
  R Call(int op, R no_window, F&& fn) const {
    auto& bridge = MainWindowBridge::Instance();
    switch (bridge.RouteForCaller()) {
      case MainWindowBridge::Route::kDirect:
        return fn();
      case MainWindowBridge::Route::kNoWindow:
        return no_window;
      case MainWindowBridge::Route::kMarshal:
        break;
    }
    std::optional<R> result;
    bridge.RunOnUiThread([&] { result.emplace(fn()); }, OpLabel(op));
    return std::move(*result);
  }

  template <class F>
  void Call(int op, F&& fn) const {
    auto& bridge = MainWindowBridge::Instance();
    switch (bridge.RouteForCaller()) {
      case MainWindowBridge::Route::kDirect:
        fn();
        return;
      case MainWindowBridge::Route::kNoWindow:
        return;
      case MainWindowBridge::Route::kMarshal:
        break;
    }
    bridge.RunOnUiThread([&] { fn(); }, OpLabel(op));
  }

 private:
  static const char* OpLabel(int op);
};

}  // namespace kzv::db
