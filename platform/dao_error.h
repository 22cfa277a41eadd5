// The one exception type of the recordset layer. Codes follow the numbers
// the old database engine used for the same faults, so text logs and
// message boxes read as site technicians know them; faults reported by
// SQLite itself carry kSqliteBase plus SQLite's extended result code.
#pragma once

#include <stdexcept>
#include <string>

namespace kzv::dao {

enum DaoErrorCode : int {
  kErrInvalidArgument = 3001,
  kErrUpdateWithoutEdit = 3020,  // Update/CancelUpdate without AddNew or Edit
  kErrNoCurrentRecord = 3021,
  kErrDuplicateValue = 3022,
  kErrFileNotFound = 3024,
  kErrFieldTooSmall = 3163,
  kErrInvalidBookmark = 3159,
  kErrRecordDeleted = 3167,
  kErrItemNotFound = 3265,       // unknown table, field or column
  kErrObjectClosed = 3420,
  kErrAlreadyOpen = 3219,        // operation not allowed in this state
  kErrMainWindowGone = 3999,     // a marshalled call after the main window closed
  kSqliteBase = 0x10000,
};

class DaoException : public std::runtime_error {
 public:
  DaoException(int code, const std::string& description, int system_error = 0)
      : std::runtime_error(description), code_(code), system_error_(system_error) {}
  int code() const { return code_; }
  std::string description() const { return what(); }
  // The error number of the system call under the fault (EMFILE, EIO...)
  // when a file could not be opened, read or written; 0 otherwise.
  int system_error() const { return system_error_; }

 private:
  int code_;
  int system_error_;
};

}  // namespace kzv::dao
