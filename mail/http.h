// The HTTP client: one HTTP/1.1 GET per connection ("Connection: close"),
// directly or through an HTTP proxy with basic proxy authorization. Get
// returns the status code and keeps the response's header lines and body
// until the next Get; a status is never interpreted (a 404 page is a body
// like any other).
//
// Response reading: header lines up to the empty line; then the body as
// chunks (Transfer-Encoding chunked: a hexadecimal size line, optionally
// ";" and an extension, then that many bytes; a size of 0 ends it), or
// Content-Length bytes, or everything until the server closes.
#pragma once

#include <string>

#include "mail/message.h"
#include "mail/qs_socket.h"

class TqsHTTP : public TqsSocket {
 public:
  explicit TqsHTTP(TComponent* owner);
  std::string ClassName() const override { return "TqsHTTP"; }

  // "http://" (any case), a host with an optional ":port", an optional
  // path. Anything else, and any control character or blank in it, raises
  // socket error 57007 "Invalid URL".
  const std::string& URL() const { return url_; }
  void SetURL(const std::string& url);
  // The last path segment when the path names a file ("index.html" for a
  // path ending in "/"); empty otherwise.
  const std::string& FileName() const { return fileName_; }
  // The path of the URL, beginning with "/".
  const std::string& Path() const { return path_; }
  // "host:port" of a proxy, or empty. A value without ":" raises socket
  // error 57006. The proxy becomes the server.
  const std::string& Proxy() const { return proxy_; }
  void SetProxy(const std::string& proxy);
  std::string ProxyUserName;
  std::string ProxyPassword;
  std::string UserAgent;
  TNotifyEvent OnSending;

  int Get();
  TqmHeaders& ResponseHeaders() { return headers_; }
  TMemoryStream& Body() { return body_; }

 private:
  void SendRequest(const std::string& method);
  void ReadHeaders();
  void ReadBody();

  std::string url_;
  std::string fileName_;
  std::string path_ = "/";
  std::string proxy_;
  TqmHeaders headers_;
  TMemoryStream body_;
};
