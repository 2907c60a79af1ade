/*
 * Offers FTP and HTTP downloads through functions shaped like WinINet's, carried out by libcurl. A
 * caller fetches them by name from SystemInternetLibrary, then opens a session, connects, opens a
 * file or request, reads it in blocks and closes each handle. Handles are pointers listed in
 * gHandles, which is how unknown ones are refused. A transfer advances only while a call runs
 * Drive; curl's callbacks then fill its buffer and headers on the caller's thread. The last error
 * and the server's last reply line are kept per thread, so they must be asked for on the thread
 * that made the call.
 */
#include "platform/os/internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/core/files.h"

namespace {

thread_local uint32_t tLastError = 0;
thread_local std::string tLastResponse;
int gTimeoutSeconds = 60;
constexpr uint32_t kErrorInsufficientBuffer = 122;

enum class TKind { Session, FtpConnection, HttpConnection, FtpFile, HttpRequest };

// kind tells which derived type a handle really is and must be checked before that type's members
// are used. The destructor is virtual because CloseHandle deletes through this base.
struct THandle {
  explicit THandle(TKind k) : kind(k) {}
  virtual ~THandle() = default;
  TKind kind;
};

struct TSession : THandle {
  TSession() : THandle(TKind::Session) {}
  std::string agent;
};

// Holds its own copy of what a request needs, the session's agent included, so it doesn't depend
// on the session staying open.
struct TConnection : THandle {
  explicit TConnection(TKind k) : THandle(k) {}
  std::string scheme;  // "ftp" or "http"
  std::string server;  // host[:port], checked to hold no URL syntax
  bool anonymous = true;
  std::string user, password;
  std::string agent;
  std::string directory = "/";  // FTP: the current directory
};

// One download: an easy handle driven by its own multi handle, so that a
// read takes only what has arrived and the caller keeps its window alive
// between blocks.
struct TTransfer : THandle {
  explicit TTransfer(TKind k) : THandle(k) {}
  ~TTransfer() override {
    // The easy handle leaves the multi handle before either is cleaned up, and the header list
    // goes last because curl uses it without copying it. A transfer closed halfway is cut off
    // here.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
  }
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  bool started = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string buffer;  // received, not yet read
  size_t taken = 0;    // bytes of buffer already read
  // HTTP: the final reply's status and headers (names in lower case).
  long status = 0;
  bool headersDone = false;
  std::map<std::string, std::string> headers;
  // FTP: the size the server reported (-1 unknown).
  int64_t size = -1;
};

std::mutex gHandlesMutex;
std::set<THandle*> gHandles;

// Looks the pointer up before anything reads through it, so a null or unknown one gives nullptr.
THandle* Live(HINTERNET h) {
  std::lock_guard<std::mutex> lock(gHandlesMutex);
  auto* p = static_cast<THandle*>(h);
  return gHandles.count(p) ? p : nullptr;
}

// The handle stays listed until CloseHandle deletes it. Registering also clears this thread's
// error, as the last step of a successful open.
HINTERNET Register(THandle* h) {
  std::lock_guard<std::mutex> lock(gHandlesMutex);
  gHandles.insert(h);
  SetInternetLastError(0);
  return h;
}

bool Fail(uint32_t code) {
  tLastError = code;
  return false;
}

// curl's global set-up must come before other use of curl, and either Load or Open may be the
// first call.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

uint32_t ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OK: return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_LOGIN_DENIED: return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    // These are refusals by the FTP server itself. In WinINet this code tells the caller to fetch
    // the server's own words, here through GetLastResponseInfo.
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_QUOTE_ERROR: return ERROR_INTERNET_EXTENDED_ERROR;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// The server's replies (FTP reply lines, the HTTP status line) as they come
// in; only text the server sent is kept.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_HEADER_IN) return 0;
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // FTP replies begin with a digit and HTTP status lines with "HTTP/", so ordinary header lines
  // don't overwrite the kept one. Each match replaces the one before, which leaves the latest.
  if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line.rfind("HTTP/", 0) == 0))
    tLastResponse = line;
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  // Starts afresh only once the reader has taken everything, so no unread byte is dropped and a
  // long download needn't pile up in memory.
  if (t->taken > 0 && t->taken == t->buffer.size()) {
    t->buffer.clear();
    t->taken = 0;
  }
  t->buffer.append(data, size * count);
  return size * count;
}

// Serves as the body sink in RunProbe too. Claiming all bytes as used matters: curl fails a
// transfer whose callback reports fewer.
size_t IgnoreHeader(char*, size_t size, size_t count, void*) { return size * count; }

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Each status line opens a new header block, so what an interim reply left is dropped. "HTTP/1.1
  // 404 Not Found" gives 404; without a space the status stays 0 and the blank line after it
  // doesn't set headersDone.
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();
    t->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string::npos) t->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
  } else if (line.empty()) {
    if (t->status >= 200) t->headersDone = true;  // 1xx replies come before the real one
  } else {
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Servers differ in the case of header names, and HttpQuery looks for "content-length".
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      size_t v = line.find_first_not_of(" \t", colon + 1);
      t->headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
  }
  return size * count;
}

// A host name, an IPv4 address or a bracketed IPv6 address, with an
// optional port: nothing that could change what the URL names.
bool PlainServer(const std::string& server) {
  if (server.empty()) return false;
  // Characters such as '/', '@', '?', '#' and '%' are refused, since they could end the host part
  // or change its meaning. "host:8080" passes.
  for (unsigned char c : server)
    if (!std::isalnum(c) && !std::strchr(".-_:[]", c)) return false;
  return true;
}

// Each segment of a path escaped; "/" kept between them.
std::string EscapePath(CURL* easy, const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // A slash at the end, or two in a row, gives an empty segment that adds nothing: "pub/a b/"
    // becomes "pub/a%20b/".
    if (!segment.empty()) {
      char* e = curl_easy_escape(easy, segment.data(), static_cast<int>(segment.size()));
      out += e;
      curl_free(e);
    }
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// The FTP URL of a path that starts at the server's root ("%2F": one CWD
// to the absolute directory rather than one per segment from the login
// directory).
std::string FtpUrl(CURL* easy, const TConnection& c, const std::string& absolutePath) {
  std::string path = absolutePath;
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  return "ftp://" + c.server + "/%2F" + EscapePath(easy, path);
}

// Makes an easy handle with the settings that probes and transfers share, or returns null. The
// caller must clean it up. curl copies string options, so url may be a temporary.
CURL* NewEasy(const TConnection& c, const std::string& url) {
  CURL* e = curl_easy_init();
  if (!e) return nullptr;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,ftp");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(gTimeoutSeconds));
  // Less than 1 byte a second for gTimeoutSeconds ends the transfer as timed out. A stalled server
  // is given up, while a long download that keeps moving has no limit on its total time.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(gTimeoutSeconds));
  curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(gTimeoutSeconds));
  // curl calls the debug function only in verbose mode, so OnDebug and the kept reply line depend
  // on this.
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, IgnoreHeader);
  if (!c.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, c.agent.c_str());
  if (!c.anonymous) {
    curl_easy_setopt(e, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, c.password.c_str());
  }
  return e;
}

// Runs a request that transfers nothing (log in, change directory, ask a
// size) to its end.
bool RunProbe(CURL* e, int64_t* size = nullptr) {
  // Takes over e and cleans it up on success and failure alike, so callers must not use it again.
  // size receives -1 when the server gave no length and is left alone on failure.
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, IgnoreHeader);
  CURLcode rc = curl_easy_perform(e);
  if (rc == CURLE_OK && size) {
    curl_off_t length = -1;
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    *size = length;
  }
  curl_easy_cleanup(e);
  return rc == CURLE_OK ? true : Fail(ErrorOf(rc));
}

// Drives the transfer until `ready` holds or it ends.
template <typename Ready>
void Drive(TTransfer& t, Ready ready) {
  if (!t.started) {
    t.multi = curl_multi_init();
    curl_multi_add_handle(t.multi, t.easy);
    t.started = true;
  }
  while (!ready() && !t.done) {
    int running = 0;
    curl_multi_perform(t.multi, &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(t.multi, &queued))
      if (m->msg == CURLMSG_DONE) {
        t.done = true;
        t.result = m->data.result;
      }
    // Asked again before waiting, so data that has just come isn't held up by the poll, which can
    // take 200 ms.
    if (ready() || t.done) break;
    curl_multi_poll(t.multi, nullptr, 0, 200, nullptr);
  }
}

// --- the eleven functions ----------------------------------------------------

bool GetLastResponseInfo(uint32_t* error, char* buffer, uint32_t* length) {
  if (error) *error = tLastError;
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  const std::string& r = tLastResponse;
  // The terminating zero needs room too: a reply of 20 characters with a length of 20 fails and
  // sets length to 21. On success length comes back as 20, without the zero.
  if (!buffer || *length <= r.size()) {
    *length = static_cast<uint32_t>(r.size() + 1);
    return Fail(kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, r.c_str(), r.size() + 1);
  *length = static_cast<uint32_t>(r.size());
  return true;
}

HINTERNET Open(const char* agent, uint32_t, const char*, const char*, uint32_t) {
  GlobalInit();
  auto* s = new TSession;
  if (agent) s->agent = agent;
  return Register(s);
}

HINTERNET Connect(HINTERNET session, const char* server, uint16_t port, const char* user, const char* password,
                  uint32_t service, uint32_t, uintptr_t) {
  THandle* s = Live(session);
  if (!s || s->kind != TKind::Session) return Fail(ERROR_INVALID_HANDLE), nullptr;
  if (service != INTERNET_SERVICE_FTP && service != INTERNET_SERVICE_HTTP)
    return Fail(ERROR_INVALID_PARAMETER), nullptr;
  std::string host = server ? server : "";
  if (!PlainServer(host)) return Fail(ERROR_INTERNET_INVALID_URL), nullptr;
  bool ftp = service == INTERNET_SERVICE_FTP;
  auto c = std::make_unique<TConnection>(ftp ? TKind::FtpConnection : TKind::HttpConnection);
  c->scheme = ftp ? "ftp" : "http";
  c->server = port == INTERNET_DEFAULT_PORT ? host : host + ":" + std::to_string(port);
  c->agent = static_cast<TSession*>(s)->agent;
  // FTP without a user logs in anonymously; HTTP with an empty user sends
  // no credentials.
  c->anonymous = !user || (!ftp && !*user && (!password || !*password));
  if (!c->anonymous) {
    c->user = user;
    c->password = password ? password : "";
  }
  tLastResponse.clear();
  // FTP logs in at once, so an unknown host or a wrong password fails here. An HTTP server isn't
  // contacted before the request is sent.
  if (ftp) {
    CURL* e = NewEasy(*c, "ftp://" + c->server + "/");
    if (!e) return Fail(ERROR_INTERNET_INTERNAL_ERROR), nullptr;
    if (!RunProbe(e)) return nullptr;
  }
  return Register(c.release());
}

bool FtpSetDirectory(HINTERNET connection, const char* directory) {
  auto* c = static_cast<TConnection*>(Live(connection));
  if (!c) return Fail(ERROR_INVALID_HANDLE);
  if (c->kind != TKind::FtpConnection) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  std::string dir = directory ? directory : "";
  if (dir.empty() || dir[0] != '/') dir = (c->directory == "/" ? "/" : c->directory + "/") + dir;
  std::string probe = dir;
  // The closing slash makes curl take the whole path as a directory to change to, not as a file in
  // one.
  if (probe.back() != '/') probe += '/';
  CURL* e = NewEasy(*c, "");
  if (!e) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  curl_easy_setopt(e, CURLOPT_URL, FtpUrl(e, *c, probe).c_str());
  if (!RunProbe(e)) return false;
  // Stored only after the server accepted it, so a refused change leaves the old directory in
  // force. FtpOpen builds full paths from this field and doesn't rely on where the server was
  // left.
  c->directory = dir;
  return true;
}

bool CloseHandle(HINTERNET handle) {
  std::lock_guard<std::mutex> lock(gHandlesMutex);
  auto* p = static_cast<THandle*>(handle);
  // Erasing first shows whether the pointer was listed, so nothing is deleted that isn't. Only
  // this handle goes: connections and transfers opened from it stay until they are closed
  // themselves.
  if (!gHandles.erase(p)) return Fail(ERROR_INVALID_HANDLE);
  delete p;
  tLastError = 0;
  return true;
}

bool QueryDataAvailable(HINTERNET file, uint32_t* bytes, uint32_t, uintptr_t) {
  auto* t = static_cast<TTransfer*>(Live(file));
  if (!t || (t->kind != TKind::FtpFile && t->kind != TKind::HttpRequest)) return Fail(ERROR_INVALID_HANDLE);
  if (!bytes) return Fail(ERROR_INVALID_PARAMETER);
  // An FTP file answers with the size found at open, however much has been read: -1 (unknown)
  // becomes 0, and sizes above UINT32_MAX are cut to it. An HTTP request waits for data instead
  // and counts what is buffered.
  if (t->kind == TKind::FtpFile) {
    *bytes = static_cast<uint32_t>(std::clamp<int64_t>(t->size, 0, UINT32_MAX));
    return true;
  }
  Drive(*t, [t] { return t->buffer.size() > t->taken; });
  if (t->buffer.size() == t->taken && t->result != CURLE_OK) return Fail(ErrorOf(t->result));
  *bytes = static_cast<uint32_t>(t->buffer.size() - t->taken);
  return true;
}

bool ReadFile(HINTERNET file, void* buffer, uint32_t toRead, uint32_t* read) {
  auto* t = static_cast<TTransfer*>(Live(file));
  if (!t || (t->kind != TKind::FtpFile && t->kind != TKind::HttpRequest)) return Fail(ERROR_INVALID_HANDLE);
  if (!read || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  Drive(*t, [t] { return t->buffer.size() > t->taken; });
  // Hands out only what has arrived, so a read may be shorter than asked. Success with 0 bytes,
  // when more than 0 were asked for, means the end.
  size_t n = std::min<size_t>(toRead, t->buffer.size() - t->taken);
  // An error waits until the buffered bytes are used up: if 100 bytes came before a reset, reads
  // return those first and a later one fails.
  if (n == 0 && t->result != CURLE_OK) return Fail(ErrorOf(t->result));
  std::memcpy(buffer, t->buffer.data() + t->taken, n);
  t->taken += n;
  *read = static_cast<uint32_t>(n);
  tLastError = 0;
  return true;
}

HINTERNET FtpOpen(HINTERNET connection, const char* name, uint32_t access, uint32_t, uintptr_t) {
  auto* c = static_cast<TConnection*>(Live(connection));
  if (!c) return Fail(ERROR_INVALID_HANDLE), nullptr;
  if (c->kind != TKind::FtpConnection) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE), nullptr;
  if (access != GENERIC_READ || !name || !*name) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  std::string path = (c->directory == "/" ? "/" : c->directory + "/") + name;
  CURL* probe = NewEasy(*c, "");
  if (!probe) return Fail(ERROR_INTERNET_INTERNAL_ERROR), nullptr;
  std::string url = FtpUrl(probe, *c, path);
  curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
  int64_t size = -1;
  // Errors the probe meets show at open instead of at the first read, and it brings the size for
  // QueryDataAvailable. RunProbe has freed the handle by now, so the download needs a new one.
  if (!RunProbe(probe, &size)) return nullptr;
  auto t = std::make_unique<TTransfer>(TKind::FtpFile);
  t->size = size;
  t->easy = NewEasy(*c, url);
  if (!t->easy) return Fail(ERROR_INTERNET_INTERNAL_ERROR), nullptr;
  curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
  return Register(t.release());
}

HINTERNET HttpOpen(HINTERNET connection, const char* verb, const char* object, const char*, const char*,
                   const char**, uint32_t, uintptr_t) {
  auto* c = static_cast<TConnection*>(Live(connection));
  if (!c) return Fail(ERROR_INVALID_HANDLE), nullptr;
  if (c->kind != TKind::HttpConnection) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE), nullptr;
  if (verb && std::strcmp(verb, "GET") != 0) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  auto t = std::make_unique<TTransfer>(TKind::HttpRequest);
  t->easy = NewEasy(*c, "");
  if (!t->easy) return Fail(ERROR_INTERNET_INTERNAL_ERROR), nullptr;
  std::string path = object ? object : "/";
  if (path.empty() || path[0] != '/') path = "/" + path;
  std::string url = "http://" + c->server + EscapePath(t->easy, path);
  curl_easy_setopt(t->easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, t.get());
  if (!c->anonymous) curl_easy_setopt(t->easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  return Register(t.release());
}

bool HttpSend(HINTERNET request, const char* headers, uint32_t headersLength, void*, uint32_t) {
  auto* t = static_cast<TTransfer*>(Live(request));
  if (!t) return Fail(ERROR_INVALID_HANDLE);
  // A request goes out once: Drive sets started, and nothing clears it.
  if (t->kind != TKind::HttpRequest || t->started) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (headers) {
    std::string all = headersLength == UINT32_MAX ? std::string(headers) : std::string(headers, headersLength);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // One entry for each line between CRLFs. The list belongs to the transfer because curl reads
      // it while the request runs.
      if (!line.empty()) t->headerList = curl_slist_append(t->headerList, line.c_str());
      if (end == std::string::npos) break;
      start = end + 2;
    }
    curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->headerList);
  }
  tLastResponse.clear();
  // Stops at the end of the final reply's headers. Body bytes that came along stay in buffer for
  // ReadFile, and a status such as 404 still counts as success here.
  Drive(*t, [t] { return t->headersDone; });
  if (!t->headersDone) return Fail(t->result != CURLE_OK ? ErrorOf(t->result) : ERROR_HTTP_INVALID_SERVER_RESPONSE);
  tLastError = 0;
  return true;
}

bool HttpQuery(HINTERNET request, uint32_t infoLevel, void* buffer, uint32_t* length, uint32_t*) {
  auto* t = static_cast<TTransfer*>(Live(request));
  if (!t) return Fail(ERROR_INVALID_HANDLE);
  if (t->kind != TKind::HttpRequest || !t->headersDone) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  std::string value;
  // Only the low 16 bits choose the item. The value is written as text, so status 200 needs a
  // length of at least 4.
  switch (infoLevel & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE: value = std::to_string(t->status); break;
    case HTTP_QUERY_CONTENT_LENGTH: {
      auto it = t->headers.find("content-length");
      if (it == t->headers.end()) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      value = it->second;
      break;
    }
    default: return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  if (!buffer || *length <= value.size()) {
    *length = static_cast<uint32_t>(value.size() + 1);
    return Fail(kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *length = static_cast<uint32_t>(value.size());
  tLastError = 0;
  return true;
}

class TCurlInternetLibrary : public TInternetLibrary {
 public:
  bool Load() override {
    GlobalInit();
    return true;
  }
  void* ProcAddress(const char* name) override {
    // The pointers lose their types here, so the compiler can't check that a caller casts each
    // back to its real signature. A null or unlisted name gives nullptr.
    static const std::map<std::string, void*> table = {
        {"InternetGetLastResponseInfoA", reinterpret_cast<void*>(&GetLastResponseInfo)},
        {"InternetOpenA", reinterpret_cast<void*>(&Open)},
        {"InternetConnectA", reinterpret_cast<void*>(&Connect)},
        {"FtpSetCurrentDirectoryA", reinterpret_cast<void*>(&FtpSetDirectory)},
        {"InternetCloseHandle", reinterpret_cast<void*>(&CloseHandle)},
        {"InternetQueryDataAvailable", reinterpret_cast<void*>(&QueryDataAvailable)},
        {"InternetReadFile", reinterpret_cast<void*>(&ReadFile)},
        {"FtpOpenFileA", reinterpret_cast<void*>(&FtpOpen)},
        {"HttpOpenRequestA", reinterpret_cast<void*>(&HttpOpen)},
        {"HttpSendRequestA", reinterpret_cast<void*>(&HttpSend)},
        {"HttpQueryInfoA", reinterpret_cast<void*>(&HttpQuery)},
    };
    auto it = table.find(name ? name : "");
    return it == table.end() ? nullptr : it->second;
  }
};

}  // namespace

TInternetLibrary& SystemInternetLibrary() {
  static TCurlInternetLibrary library;
  return library;
}

uint32_t InternetLastError() { return tLastError; }
void SetInternetLastError(uint32_t code) { tLastError = code; }
// Zero would switch curl's low-speed check off instead of making it strict, so 1 is the least.
void SetInternetTimeout(int seconds) { gTimeoutSeconds = std::max(1, seconds); }
