/*
 * Downloads install files over FTP or HTTP through WinINet functions looked up at run time.
 * Download calls Connect, which loads the library and opens the session and connection if they are
 * not open yet; CopyRemoteFile then streams the remote file to disk, and CheckDownload compares a
 * completed copy with the checksum list. Failed WinINet calls end in RaiseNil, which adds the
 * error name, the host and the server's reply to the message. The location list, the location in
 * use and the cancel flag are plain globals without a lock, shared by all locations.
 */
#include "installer/net_location.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "installer/distribution.h"
#include "platform/core/event_pump.h"
#include "platform/core/files.h"
#include "platform/os/program_folder.h"
#include "platform/os/sha256.h"

namespace {

// Holds plain pointers and owns none of them: the constructor of a location adds it and the
// destructor takes it out.
std::vector<TCustomNetInstallLocation*> gLocations;
TCustomNetInstallLocation* gInUse = nullptr;
bool gCancel = false;  // cleared at start

constexpr uint32_t kBlockSize = 8192;
constexpr uintptr_t kFtpContext = 0x80000000u;
// Asks for the file from the server instead of the local cache, and keeps the reply out of that
// cache.
constexpr uint32_t kHttpFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE;
// Filled by RaiseNil in this order: the caller's text, the error name, the host, the server's
// response.
const char kNilFormat[] = "%s. Error message %s. Server %s. Response from server %s";

// The functions in the order they are taken, with the name each error
// gives for them (the call's name without its trailing "A").
struct TSlot {
  const char* name;
  const char* shown;
};
// LoadInternetLibrary pairs these entries with the members of fn_ by index, so reordering or
// inserting here needs the same change there.
const TSlot kSlots[] = {
    {"InternetGetLastResponseInfoA", "InternetGetLastResponseInfo"},
    {"InternetOpenA", "InternetOpen"},
    {"InternetConnectA", "InternetConnect"},
    {"FtpSetCurrentDirectoryA", "FtpSetCurrentDirectory"},
    {"InternetCloseHandle", "InternetCloseHandle"},
    {"InternetQueryDataAvailable", "InternetQueryDataAvailable"},
    {"InternetReadFile", "InternetReadFile"},
    {"FtpOpenFileA", "FtpOpenFile"},
    {"HttpOpenRequestA", "HttpOpenRequest"},
    {"HttpSendRequestA", "HttpSendRequest"},
    {"HttpQueryInfoA", "HttpQueryInfo"},
};

template <typename F>
void Take(F& slot, void* address) {
  slot = reinterpret_cast<F>(address);
}

}  // namespace

std::string InternetErrorName(uint32_t code) {
  // Each table is indexed by code minus its first code, so entries must stay dense and in order.
  // Code 12007 reads entry 6, ERROR_INTERNET_NAME_NOT_RESOLVED, and 12152 reads entry 2 of kHttp.
  static const char* const kNames1[] = {
      "ERROR_INTERNET_OUT_OF_HANDLES", "ERROR_INTERNET_TIMEOUT", "ERROR_INTERNET_EXTENDED_ERROR",
      "ERROR_INTERNET_INTERNAL_ERROR", "ERROR_INTERNET_INVALID_URL", "ERROR_INTERNET_UNRECOGNIZED_SCHEME",
      "ERROR_INTERNET_NAME_NOT_RESOLVED", "ERROR_INTERNET_PROTOCOL_NOT_FOUND", "ERROR_INTERNET_INVALID_OPTION",
      "ERROR_INTERNET_BAD_OPTION_LENGTH", "ERROR_INTERNET_OPTION_NOT_SETTABLE", "ERROR_INTERNET_SHUTDOWN",
      "ERROR_INTERNET_INCORRECT_USER_NAME", "ERROR_INTERNET_INCORRECT_PASSWORD", "ERROR_INTERNET_LOGIN_FAILURE",
      "ERROR_INTERNET_INVALID_OPERATION", "ERROR_INTERNET_OPERATION_CANCELLED",
      "ERROR_INTERNET_INCORRECT_HANDLE_TYPE", "ERROR_INTERNET_INCORRECT_HANDLE_STATE",
      "ERROR_INTERNET_NOT_PROXY_REQUEST", "ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND",
      "ERROR_INTERNET_BAD_REGISTRY_PARAMETER", "ERROR_INTERNET_NO_DIRECT_ACCESS", "ERROR_INTERNET_NO_CONTEXT",
      "ERROR_INTERNET_NO_CALLBACK", "ERROR_INTERNET_REQUEST_PENDING", "ERROR_INTERNET_INCORRECT_FORMAT",
      "ERROR_INTERNET_ITEM_NOT_FOUND", "ERROR_INTERNET_CANNOT_CONNECT", "ERROR_INTERNET_CONNECTION_ABORTED",
      "ERROR_INTERNET_CONNECTION_RESET", "ERROR_INTERNET_FORCE_RETRY"};  // 12001..12032
  static const char* const kGopher[] = {
      "ERROR_GOPHER_PROTOCOL_ERROR", "ERROR_GOPHER_NOT_FILE", "ERROR_GOPHER_DATA_ERROR",
      "ERROR_GOPHER_END_OF_DATA", "ERROR_GOPHER_INVALID_LOCATOR", "ERROR_GOPHER_INCORRECT_LOCATOR_TYPE",
      "ERROR_GOPHER_NOT_GOPHER_PLUS", "ERROR_GOPHER_ATTRIBUTE_NOT_FOUND",
      "ERROR_GOPHER_UNKNOWN_LOCATOR"};  // 12130..12138
  static const char* const kHttp[] = {
      "ERROR_HTTP_HEADER_NOT_FOUND", "ERROR_HTTP_DOWNLEVEL_SERVER", "ERROR_HTTP_INVALID_SERVER_RESPONSE",
      "ERROR_HTTP_INVALID_HEADER", "ERROR_HTTP_INVALID_QUERY_REQUEST",
      "ERROR_HTTP_HEADER_ALREADY_EXISTS"};  // 12150..12155
  // Codes outside the tables are matched singly; whatever is left, 0 included, gets the general
  // text at the end.
  if (code == 6) return "ERROR_INVALID_HANDLE";
  if (code >= 12001 && code <= 12032) return kNames1[code - 12001];
  if (code == 12036) return "ERROR_INTERNET_HANDLE_EXISTS";
  if (code == 12041) return "ERROR_INTERNET_MIXED_SECURITY";
  if (code == 12110) return "ERROR_FTP_TRANSFER_IN_PROGRESS";
  if (code == 12111) return "ERROR_FTP_DROPPED";
  if (code >= 12130 && code <= 12138) return kGopher[code - 12130];
  if (code >= 12150 && code <= 12155) return kHttp[code - 12150];
  return "Unregistered error code";
}

void TCustomLoginInformation::Assign(TPersistent* source) {
  // A null source or one of another type fails the cast and is left to the base class.
  auto* s = dynamic_cast<TCustomLoginInformation*>(source);
  if (!s) return TPersistent::Assign(source);
  Anonymous = s->Anonymous;
  Directory = s->Directory;
  Hostname = s->Hostname;
  Password = s->Password;
  Protocol = s->Protocol;
  Username = s->Username;
}

bool LoginInformationValid(TLoginInformation* login) {
  auto blank = [](const std::string& s) { return Trim(s).empty(); };
  if (login->Anonymous) return !blank(login->Hostname);
  return !blank(login->Hostname) || !blank(login->Password) || !blank(login->Username);
}

// Turns pub\files into pub/files; no leading slash is added. The result is never empty, which
// Download relies on when it looks at the last character.
std::string ServerDirectory(const std::string& directory) {
  if (Trim(directory).empty()) return "/";
  std::string d = directory;
  std::replace(d.begin(), d.end(), '\\', '/');
  return d;
}

const std::vector<TCustomNetInstallLocation*>& NetInstallLocations() { return gLocations; }

// Duplicates are not filtered out: a location added twice is listed twice until it is removed.
void AddNetInstallLocation(TCustomNetInstallLocation* location) {
  if (!location) throw IENetList("Cannot add a blank location to the global net location list");
  gLocations.push_back(location);
}

void RemoveNetInstallLocation(TCustomNetInstallLocation* location) {
  // Takes out every entry for the location and does nothing when it is not listed, so a second
  // removal does no harm.
  gLocations.erase(std::remove(gLocations.begin(), gLocations.end(), location), gLocations.end());
}

TCustomNetInstallLocation* NetLocationInUse() { return gInUse; }
bool NetCancel() { return gCancel; }
void SetNetCancel(bool cancel) { gCancel = cancel; }

TCustomNetInstallLocation::TCustomNetInstallLocation(TComponent* owner) : TComponent(owner) {
  AddNetInstallLocation(this);
}

TCustomNetInstallLocation::~TCustomNetInstallLocation() {
  // Clears the global before the object goes, because RaiseNil and NetLocationInUse would
  // otherwise reach a dead location.
  if (gInUse == this) gInUse = nullptr;
  // Handles are closed from the inside out, file, connection, session, and all before the library
  // is freed, since the functions in fn_ live in it.
  if (file_ && fn_.InternetCloseHandle) fn_.InternetCloseHandle(file_);
  Disconnect();
  // Only a completed load is undone here; a load that failed on a missing procedure has already
  // freed the library.
  if (loaded_ && Library) Library->Free();
  RemoveNetInstallLocation(this);
}

template <typename E>
void TCustomNetInstallLocation::RaiseNil(const std::string& text) {
  // Taken first, before the calls below can replace the last error.
  uint32_t code = InternetLastError();
  std::string response;
  if (fn_.InternetGetLastResponseInfo) {
    std::vector<char> buffer(3000, '\0');
    uint32_t error = 0, length = static_cast<uint32_t>(buffer.size());
    // The length is capped at the buffer size in case the call reports more than it was given room
    // for.
    if (fn_.InternetGetLastResponseInfo(&error, buffer.data(), &length) && length > 0)
      response.assign(buffer.data(), std::min<size_t>(length, buffer.size()));
  }
  if (response.empty()) response = TranslateMessage("No server response");
  // The host comes from the location in use, which Connect sets to this object before anything
  // here can fail.
  std::string host = gInUse ? gInUse->login_.Hostname : "";
  throw E(kNilFormat, text, InternetErrorName(code), host, response);
}

void TCustomNetInstallLocation::LoadInternetLibrary() {
  if (loaded_) return;
  if (!Library || !Library->Load())
    throw ENIL_FailLoadWININET(
        "Failed to load the Wininet.dll. If this is a hybrid installation, you might want to include the "
        "WININET.DLL file in the PresetupFiles property of the TInstall component");
  // Addresses are gathered first and stored only when every one was found. A missing procedure
  // therefore leaves fn_ untouched, and the null checks in Disconnect and RaiseNil still hold.
  void* found[std::size(kSlots)];
  for (size_t i = 0; i < std::size(kSlots); ++i) {
    found[i] = Library->ProcAddress(kSlots[i].name);
    if (!found[i]) {
      // Undoes the Load above; loaded_ stays false, so the next Connect tries again from the
      // start.
      Library->Free();
      throw ENIL_FailLoadDLLProc("Failed to load the procedure %s from WININET.DLL", std::string(kSlots[i].shown));
    }
  }
  Take(fn_.InternetGetLastResponseInfo, found[0]);
  Take(fn_.InternetOpen, found[1]);
  Take(fn_.InternetConnect, found[2]);
  Take(fn_.FtpSetCurrentDirectory, found[3]);
  Take(fn_.InternetCloseHandle, found[4]);
  Take(fn_.InternetQueryDataAvailable, found[5]);
  Take(fn_.InternetReadFile, found[6]);
  Take(fn_.FtpOpenFile, found[7]);
  Take(fn_.HttpOpenRequest, found[8]);
  Take(fn_.HttpSendRequest, found[9]);
  Take(fn_.HttpQueryInfo, found[10]);
  loaded_ = true;
}

void TCustomNetInstallLocation::Connect() {
  // Set before the library is loaded, so that error texts from here on can name this host.
  gInUse = this;
  LoadInternetLibrary();
  // An open session or connection is reused, so several downloads share one login, and the connect
  // events and the FTP directory change happen only for a new connection.
  if (!internet_) {
    internet_ = fn_.InternetOpen("QnInstall", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!internet_) RaiseNil<ENIL_OpenSession>(TranslateMessage("Cannot open internet connection"));
  }
  bool ftp = login_.Protocol == ipFTP;
  if (!connection_) {
    // Runs before the login fields are read, so a handler can still fill in the host, name or
    // password.
    if (OnBeforeConnect) OnBeforeConnect(this);
    // For anonymous FTP both stay null, which makes WinINet log in with its own anonymous name;
    // anonymous HTTP passes empty strings instead.
    const char* user = nullptr;
    const char* password = nullptr;
    if (!login_.Anonymous) {
      user = login_.Username.c_str();
      password = login_.Password.c_str();
    } else if (!ftp) {
      user = "";
      password = "";
    }
    connection_ = fn_.InternetConnect(internet_, login_.Hostname.c_str(), INTERNET_DEFAULT_PORT, user, password,
                                      ftp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP, 0, 0);
    if (!connection_)
      RaiseNil<ENIL_OpenService>(Format(TranslateFormat("Cannot connect to host %s"), login_.Hostname));
    if (OnAfterConnect) OnAfterConnect(this);
    if (ftp && !fn_.FtpSetCurrentDirectory(connection_, ServerDirectory(login_.Directory).c_str()))
      RaiseNil<ENIL_FTPSetDir>(
          Format(TranslateFormat("Cannot set directory on server to %s"), ServerDirectory(login_.Directory)));
  }
}

void TCustomNetInstallLocation::Disconnect() {
  // The pointer is null until the library has loaded, and then no handle can be open either.
  if (!fn_.InternetCloseHandle) return;
  // The connection is closed before the session it was opened from. A handle that fails to close
  // is kept, so a later call can try it again.
  if (connection_ && fn_.InternetCloseHandle(connection_)) connection_ = nullptr;
  if (internet_ && fn_.InternetCloseHandle(internet_)) internet_ = nullptr;
}

void TCustomNetInstallLocation::Download(const std::string& remoteName, const std::string& localPath) {
  Connect();
  remoteName_ = remoteName;
  localPath_ = localPath;
  // The names are stored by now, and CopyRemoteFile and CheckDownload work from these fields, not
  // from the arguments.
  if (OnBeforeDownload) OnBeforeDownload(this);
  bool ftp = login_.Protocol == ipFTP;
  const std::string openText = Format(TranslateFormat("Cannot open file %s on server"), remoteName);
  if (ftp) {
    file_ = fn_.FtpOpenFile(connection_, remoteName.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, kFtpContext);
    if (!file_) RaiseNil<ENIL_FTPOpenFile>(openText);
  } else {
    std::string object = ServerDirectory(login_.Directory);
    // The separator is added only when absent: directory "pub" and name "a.cab" give "pub/a.cab",
    // while a blank directory gives "/a.cab".
    if (object.back() != '/') object += '/';
    object += remoteName;
    file_ = fn_.HttpOpenRequest(connection_, "GET", object.c_str(), nullptr, nullptr, nullptr, kHttpFlags, 0);
    if (!file_) RaiseNil<ENIL_HTTPOpenFile>(openText);
  }
  bool completed = false;
  try {
    if (!ftp) {
      static const char kAccept[] = "Accept: */*\r\n";
      // The length leaves out the terminating zero that sizeof counts.
      if (!fn_.HttpSendRequest(file_, kAccept, sizeof kAccept - 1, nullptr, 0))
        RaiseNil<ENIL_HTTPSendRequest>(
            Format(TranslateFormat("Cannot send request for file %s to the server"), remoteName));
    }
    completed = CopyRemoteFile(ftp);
  } catch (...) {
    // The failure in hand is the one to report; the handle goes quietly.
    fn_.InternetCloseHandle(file_);
    file_ = nullptr;
    throw;
  }
  bool closed = fn_.InternetCloseHandle(file_);
  // Cleared before the result is looked at, so that neither a raise below nor the destructor
  // closes the handle a second time.
  file_ = nullptr;
  const std::string closeText = Format(TranslateFormat("Cannot close the file %s on the server"), remoteName);
  if (!closed) {
    if (ftp) RaiseNil<ENIL_FTPCloseFile>(closeText);
    RaiseNil<ENIL_HTTP>(closeText);
  }
  // A cancelled copy is incomplete and could not match its digest, so only a finished one is
  // checked. The after-download event still runs and is told of the cancel.
  if (completed) CheckDownload();
  if (OnAfterDownload) OnAfterDownload(this, NetCancel());
}

bool TCustomNetInstallLocation::CopyRemoteFile(bool ftp) {
  const std::string notFound = Format(TranslateFormat("Could not find the file %s on the server"), remoteName_);
  const std::string readText = Format(TranslateFormat("Could not read from file %s on the server"), remoteName_);
  const std::string queryText = Format(TranslateFormat("Could not query file %s on server"), remoteName_);
  uint32_t expected = 0;
  if (ftp) {
    if (!fn_.InternetQueryDataAvailable(file_, &expected, 0, 0)) RaiseNil<ENIL_FailDataQuery>(queryText);
  } else {
    // The reply's status decides: an error page is never taken for the file,
    // and a file is never refused for what its first bytes say.
    char text[32] = {};
    uint32_t length = sizeof text;
    if (!fn_.HttpQueryInfo(file_, HTTP_QUERY_STATUS_CODE, text, &length, nullptr))
      RaiseNil<ENIL_FailDataQuery>(queryText);
    // Text that is no number gives 0, which the range check below refuses.
    long status = std::strtol(text, nullptr, 10);
    if (status == 404 || status == 410) RaiseNil<ENIL_FileNotFound>(notFound);
    if (status < 200 || status > 299) RaiseNil<ENIL_ReadFile>(readText);
    // The call uses length for input and output, so it has to be set back to the full buffer size
    // before the second query.
    length = sizeof text;
    if (fn_.HttpQueryInfo(file_, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) {
      char* end = nullptr;
      unsigned long long v = std::strtoull(text, &end, 10);
      // The whole text must be a number that fits 32 bits; otherwise expected is 0. "5000" gives
      // 5000, while "5000000000" is above 4294967295 and counts as unknown.
      expected = end && *end == '\0' && end != text && v <= UINT32_MAX ? static_cast<uint32_t>(v) : 0;
    } else if (InternetLastError() != ERROR_HTTP_HEADER_NOT_FOUND) {
      RaiseNil<ENIL_FailDataQuery>(queryText);
    }
  }

  OSFile out;
  FileOpenOptions o;
  o.access = FileAccess::ReadWrite;
  o.create = FileCreate::CreateAlways;
  const std::string writeText =
      Format(TranslateFormat("%s could not write to the local dest file %s"), Name(), localPath_);
  // Nothing has been created when the open fails, so this throws directly and does not go through
  // fail.
  if (out.Open(localPath_, o) != 0) throw ENIL_WriteDestFile(writeText);
  // A failed download leaves no file that could pass for the real one.
  auto fail = [&](auto raise) {
    out.CloseAndDelete();
    raise();
  };
  std::vector<char> block(kBlockSize);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    if (!fn_.InternetReadFile(file_, block.data(), kBlockSize, &got))
      fail([&] { RaiseNil<ENIL_ReadFile>(readText); });
    // A successful read of zero bytes is how WinINet marks the end of the file.
    if (got == 0) break;
    // Counts bytes received, not written: the events see the block before it reaches the disk, and
    // a cancel then drops that block.
    total += got;
    if (OnDataReceived) OnDataReceived(this, remoteName_, block.data(), expected, total, got);
    if (OnFileDataReceived) OnFileDataReceived(this, remoteName_, block.data(), expected, total, got);
    // Lets pending events run between blocks, so a cancel button can set the flag that the next
    // line tests. Handlers run in the middle of the copy and must not destroy this location.
    EventPump().ProcessMessages();
    if (NetCancel()) return false;  // the file keeps what was written so far
    size_t put = 0;
    // A short write is treated as a failure even when the call reports no error.
    if (out.Write(block.data(), got, &put) != 0 || put != got) fail([&] { throw ENIL_WriteDestFile(writeText); });
  }
  if (total < 1) fail([&] { RaiseNil<ENIL_FileNotFound>(notFound); });
  // With an expected length of 0 the size is unknown and this test is skipped. With 5000 expected,
  // a transfer that ends at 4096 bytes is refused.
  if (expected > 0 && total != expected) fail([&] { RaiseNil<ENIL_ReadFile>(readText); });
  // Flushed before the close so that a late write error still removes the file and is reported.
  if (out.Flush() != 0) fail([&] { throw ENIL_WriteDestFile(writeText); });
  out.Close();
  return true;
}

// The download is kept only when the checksum list names it with the digest
// of what arrived: a file altered on the server or on the way is never
// installed.
void TCustomNetInstallLocation::CheckDownload() {
  // The name is appended directly, so the program folder has to end in a separator.
  std::string list = NetSumsFile.empty() ? OsProgramFolder() + "netsums.lst" : NetSumsFile;
  auto sums = ReadNetSums(list);
  auto it = sums.find(remoteName_);
  std::string digest = Sha256FileHex(ResolveFileName(localPath_));
  // A name missing from the list fails just like a wrong digest. Digests are compared as text, so
  // the letter case has to agree as well.
  if (it == sums.end() || digest.empty() || digest != it->second) {
    DeleteFileAt(localPath_);
    // No WinINet call failed here, so an old error code is cleared before RaiseNil puts its name
    // into the message.
    SetInternetLastError(0);
    RaiseNil<ENIL_ReadFile>(
        Format(TranslateFormat("The file %s from the server does not match its checksum"), remoteName_));
  }
}
