// The engine-level state of one session: its private directory, the context
// of the last engine error, its in-memory files and the table passwords it
// knows. One session is the current engine session of the process
// (engine_globals.h).
#ifndef QN_ENGINE_FILE_SESSION_H
#define QN_ENGINE_FILE_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TMemoryFileList;
class TPasswordList;

class TFileSession {
 public:
  TFileSession();
  ~TFileSession();
  TFileSession(const TFileSession&) = delete;
  TFileSession& operator=(const TFileSession&) = delete;

  // Directory for temporary files and tables; empty = not set. At most 255
  // characters.
  std::string PrivateDir;
  // Context of the last engine error (engine_error.h).
  uint16_t ErrorCode = 0;
  uint16_t OSError = 0;  // the operating system's error behind the last file error
  std::string OSReason;  // the system's words for it ("Read-only file system")
  std::string FieldName;
  std::string DataFileName;
  std::string ExtraText;
  std::string IndexName;

  // Empties the error code, the operating-system error and the four names.
  void ClearErrorContext();

  // The session's in-memory files. Every call on the list runs under the
  // memory-file lock (engine_globals.h).
  TMemoryFileList& MemoryFiles() { return *memoryFiles_; }

  // A file name that names no existing file: directory + a prefix from the
  // thread id + a counter + ".DAT". The directory is the private directory
  // when set or when an in-memory name is asked for, else the current
  // directory. A disk name is reserved by creating the file empty and
  // exclusively, so two sessions never receive the same name; the caller
  // overwrites or deletes it.
  std::string TempFileName(bool inMemory);

  // Table passwords known to the session (TPasswordList, table_password.h).
  TPasswordList& Passwords() { return *passwords_; }
  void AddPassword(const std::string& password);  // adds only when not yet known
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  bool HasPassword(const std::string& password) const;

 private:
  std::unique_ptr<TMemoryFileList> memoryFiles_;
  std::unique_ptr<TPasswordList> passwords_;
};

#endif  // QN_ENGINE_FILE_SESSION_H
