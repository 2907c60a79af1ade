// The internet library the installer downloads through: eleven functions
// with the calling shape of the platform's FTP and HTTP client library,
// found by name in a library object, carried out by libcurl.
//
// Handles form a tree: a session (InternetOpen), a connection to one host
// (InternetConnect, FTP or HTTP service), and below a connection an open FTP
// file or an HTTP request. Closing a handle closes it alone; the caller
// closes children before their parent.
//
// Failures return false or a null handle and leave the thread's last error
// (InternetLastError) at ERROR_INVALID_HANDLE or one of the 12xxx internet
// codes below; the last text the server sent is kept for
// InternetGetLastResponseInfo. Credentials are handed to libcurl as such,
// never placed in a URL, an error text or the kept response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using HINTERNET = void*;

// Error codes of the internet library (those this layer gives).
enum : uint32_t {
  ERROR_INTERNET_TIMEOUT = 12002,
  ERROR_INTERNET_EXTENDED_ERROR = 12003,
  ERROR_INTERNET_INTERNAL_ERROR = 12004,
  ERROR_INTERNET_INVALID_URL = 12005,
  ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
  ERROR_INTERNET_LOGIN_FAILURE = 12015,
  ERROR_INTERNET_OPERATION_CANCELLED = 12017,
  ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018,
  ERROR_INTERNET_CANNOT_CONNECT = 12029,
  ERROR_INTERNET_CONNECTION_ABORTED = 12030,
  ERROR_INTERNET_CONNECTION_RESET = 12031,
  ERROR_HTTP_HEADER_NOT_FOUND = 12150,
  ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152,
};

// Constants of the calls.
enum : uint32_t {
  INTERNET_OPEN_TYPE_PRECONFIG = 0,
  INTERNET_SERVICE_FTP = 1,
  INTERNET_SERVICE_HTTP = 3,
  GENERIC_READ = 0x80000000u,
  FTP_TRANSFER_TYPE_BINARY = 0x2,
  INTERNET_FLAG_RELOAD = 0x80000000u,
  INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u,
  INTERNET_FLAG_EXISTING_CONNECT = 0x20000000u,
  HTTP_QUERY_CONTENT_LENGTH = 5,
  HTTP_QUERY_STATUS_CODE = 19,
};
constexpr uint16_t INTERNET_DEFAULT_PORT = 0;  // the service's own port (21, 80)

// The eleven functions, in the order the installer takes them.
struct TInternetFunctions {
  bool (*InternetGetLastResponseInfo)(uint32_t* error, char* buffer, uint32_t* length);
  HINTERNET (*InternetOpen)(const char* agent, uint32_t accessType, const char* proxy,
                            const char* proxyBypass, uint32_t flags);
  // server: a host name or address, optionally followed by ":port"; an FTP
  // connection logs in here (null user: anonymous).
  HINTERNET (*InternetConnect)(HINTERNET session, const char* server, uint16_t port, const char* user,
                               const char* password, uint32_t service, uint32_t flags, uintptr_t context);
  bool (*FtpSetCurrentDirectory)(HINTERNET connection, const char* directory);
  bool (*InternetCloseHandle)(HINTERNET handle);
  // FTP file: the file's size as the server reports it (SIZE).
  bool (*InternetQueryDataAvailable)(HINTERNET file, uint32_t* bytes, uint32_t flags, uintptr_t context);
  // *read = 0 with true: the end of the file.
  bool (*InternetReadFile)(HINTERNET file, void* buffer, uint32_t toRead, uint32_t* read);
  HINTERNET (*FtpOpenFile)(HINTERNET connection, const char* name, uint32_t access, uint32_t flags,
                           uintptr_t context);
  // object: the path on the server; each segment is escaped here.
  HINTERNET (*HttpOpenRequest)(HINTERNET connection, const char* verb, const char* object,
                               const char* version, const char* referrer, const char** acceptTypes,
                               uint32_t flags, uintptr_t context);
  // Sends the request and waits for the reply's status and headers; a reply
  // with any status counts as sent.
  bool (*HttpSendRequest)(HINTERNET request, const char* headers, uint32_t headersLength, void* optional,
                          uint32_t optionalLength);
  // The header as text (*length in: room, out: bytes without terminator).
  bool (*HttpQueryInfo)(HINTERNET request, uint32_t infoLevel, void* buffer, uint32_t* length,
                        uint32_t* index);
};

// A library the functions are found in by name ("InternetOpenA", ...).
class TInternetLibrary {
 public:
  virtual ~TInternetLibrary() = default;
  // False when the library cannot be loaded.
  virtual bool Load() = 0;
  // The function of that name, or nullptr.
  virtual void* ProcAddress(const char* name) = 0;
  virtual void Free() {}
};

// The library over libcurl.
TInternetLibrary& SystemInternetLibrary();

// The thread's last error code (0 after success of the last call that sets it).
uint32_t InternetLastError();
void SetInternetLastError(uint32_t code);

// Seconds a connection may stay silent (connecting, or waiting for data)
// before the call fails with ERROR_INTERNET_TIMEOUT; 60 unless set.
void SetInternetTimeout(int seconds);
