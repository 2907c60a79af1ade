// Network install locations: a component that logs onto an FTP or HTTP
// server through the internet library (platform/os/internet.h), found by
// name when first needed, and copies one remote file to a local file with
// progress hooks and a shared cancel flag.
//
// Every download is checked against the distribution's checksum list
// "netsums.lst" (sha256sum lines) before it is kept: a file without a line,
// or whose digest differs, is deleted and the download fails. A password
// never enters an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "installer/qi_routines.h"
#include "platform/core/classes.h"
#include "platform/os/internet.h"

enum TInternetProtocol { ipFTP, ipHTTP };

class TCustomLoginInformation : public TPersistent {
 public:
  std::string ClassName() const override { return "TCustomLoginInformation"; }
  // Copies all six fields of another login information.
  void Assign(TPersistent* source) override;
  bool Anonymous = true;
  std::string Directory;  // remote directory, "\" or "/" separated
  std::string Hostname;   // a name or address, optionally with ":port"
  std::string Password;
  TInternetProtocol Protocol = ipHTTP;
  std::string Username;
};

class TLoginInformation : public TCustomLoginInformation {
 public:
  std::string ClassName() const override { return "TLoginInformation"; }
};

// The error family. ENIL's message reads "<text>. Error message <name of
// the last error>. Server <host>. Response from server <reply>";
// ENIL_FailLoadWININET, ENIL_FailLoadDLLProc and ENIL_WriteDestFile carry
// their plain text.
QN_DECLARE_EXCEPTION(ENIL, IException);
QN_DECLARE_EXCEPTION(ENIL_OpenSession, ENIL);
QN_DECLARE_EXCEPTION(ENIL_OpenService, ENIL);
QN_DECLARE_EXCEPTION(ENIL_FailDataQuery, ENIL);
QN_DECLARE_EXCEPTION(ENIL_ReadFile, ENIL);
QN_DECLARE_EXCEPTION(ENIL_FileNotFound, ENIL);
QN_DECLARE_EXCEPTION(ENIL_FTP, ENIL);
QN_DECLARE_EXCEPTION(ENIL_FTPSetDir, ENIL_FTP);
QN_DECLARE_EXCEPTION(ENIL_FTPOpenFile, ENIL_FTP);
QN_DECLARE_EXCEPTION(ENIL_FTPCloseFile, ENIL_FTP);
QN_DECLARE_EXCEPTION(ENIL_HTTP, ENIL);
QN_DECLARE_EXCEPTION(ENIL_HTTPOpenFile, ENIL_HTTP);
QN_DECLARE_EXCEPTION(ENIL_HTTPSendRequest, ENIL_HTTP);
QN_DECLARE_EXCEPTION(ENIL_FailLoadWININET, ENIL);
QN_DECLARE_EXCEPTION(ENIL_FailLoadDLLProc, ENIL);
QN_DECLARE_EXCEPTION(ENIL_WriteDestFile, ENIL);

// The name of an error code: 6 "ERROR_INVALID_HANDLE", the internet
// library's names for its codes, else "Unregistered error code".
std::string InternetErrorName(uint32_t code);

class TCustomNetInstallLocation;
using TNetLocationEvent = std::function<void(TCustomNetInstallLocation* sender)>;
using TNetAfterDownloadEvent = std::function<void(TCustomNetInstallLocation* sender, bool cancelled)>;
// A block arrived: the remote name, the block, the expected size (0:
// unknown), the total so far (this block included).
using TNetDataEvent = std::function<void(TCustomNetInstallLocation* sender, const std::string& remoteName,
                                         const char* block, uint32_t expectedSize, uint64_t total,
                                         uint32_t blockSize)>;

class TCustomNetInstallLocation : public TComponent {
 public:
  // Adds itself to the list of all net install locations.
  explicit TCustomNetInstallLocation(TComponent* owner);
  ~TCustomNetInstallLocation() override;
  std::string ClassName() const override { return "TCustomNetInstallLocation"; }

  TLoginInformation* LoginInformation() { return &login_; }
  void SetLoginInformation(TLoginInformation* value) { login_.Assign(value); }

  // The library the eleven functions come from (the system's unless a test
  // sets another before the first connect). REQUIRES: outlives this.
  TInternetLibrary* Library = &SystemInternetLibrary();
  // The checksum list downloads are checked against; empty: "netsums.lst"
  // in the program's own folder (where the loader unpacked setup.1).
  std::string NetSumsFile;

  TNetLocationEvent OnBeforeConnect;
  TNetLocationEvent OnAfterConnect;
  TNetLocationEvent OnBeforeDownload;
  TNetAfterDownloadEvent OnAfterDownload;
  TNetDataEvent OnDataReceived;
  // Set by the file installer for the length of one download.
  TNetDataEvent OnFileDataReceived;

  // Raises ENIL_FailLoadWININET or ENIL_FailLoadDLLProc.
  void LoadInternetLibrary();
  void Connect();
  // Copies the remote file (in Directory) to localPath; cancelling (the
  // shared flag) stops it quietly with the blocks written so far.
  void Download(const std::string& remoteName, const std::string& localPath);
  void Disconnect();
  bool LibraryLoaded() const { return loaded_; }
  const std::string& RemoteFileName() const { return remoteName_; }
  const std::string& LocalFilePath() const { return localPath_; }

 private:
  // Returns false when cancelled.
  bool CopyRemoteFile(bool ftp);
  void CheckDownload();
  template <typename E>
  [[noreturn]] void RaiseNil(const std::string& text);
  TLoginInformation login_;
  TInternetFunctions fn_{};
  bool loaded_ = false;
  HINTERNET internet_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET file_ = nullptr;
  std::string remoteName_;
  std::string localPath_;
};

// True when the login can be tried: anonymous needs a host name; otherwise
// one of host name, password, user name must be given.
bool LoginInformationValid(TLoginInformation* login);
// "/" for a blank directory; every "\" made "/".
std::string ServerDirectory(const std::string& directory);

// Every net install location, in creation order.
const std::vector<TCustomNetInstallLocation*>& NetInstallLocations();
// Raises IENetList "Cannot add a blank location to the global net location
// list" for nullptr.
void AddNetInstallLocation(TCustomNetInstallLocation* location);
void RemoveNetInstallLocation(TCustomNetInstallLocation* location);
// The location whose work is under way (for error texts), or nullptr.
TCustomNetInstallLocation* NetLocationInUse();
// The shared cancel flag: set by the copy form's cancel button, cleared at
// start and by the caller before a new download.
bool NetCancel();
void SetNetCancel(bool cancel);
