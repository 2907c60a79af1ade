/*
 * Performs one GET and leaves the answer in headers_ and body_. SetURL comes first, as it splits
 * the URL into the server to connect to and the path to ask for. Get then clears the old answer,
 * connects, sends the request and reads headers before body, because the headers decide how the
 * body ends. A failure on the way disconnects and passes on as an exception.
 */
#include "mail/http.h"

#include "mail/codecs.h"
#include "platform/core/event_pump.h"
#include "platform/core/strings.h"

namespace {

// A header block longer than this is no answer of an HTTP server.
constexpr int kMaxHeaderLines = 1000;

}  // namespace

TqsHTTP::TqsHTTP(TComponent* owner) : TqsSocket(owner) {
  ServiceName = "http";
  SetDefaultPort(80);
}

void TqsHTTP::SetURL(const std::string& url) {
  if (url.size() < 7 || UpperCase(url.substr(0, 7)) != "HTTP://") RaiseSocketError(SInvalidURL);
  // A blank or control character would end the request line early and
  // let the rest of the URL speak as request lines of its own.
  for (unsigned char c : url)
    if (c <= ' ' || c == 127) RaiseSocketError(SInvalidURL);
  std::string rest = url.substr(7);
  std::string server, path = "/", fileName;
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    server = rest.substr(0, slash);
    path = rest.substr(slash);
    // A dot anywhere in the path makes the last segment the file name: "/docs/a.txt" gives
    // "a.txt", "/v1.2/" gives "index.html", and "/docs" gives none.
    if (path.find('.') != std::string::npos) {
      size_t last = path.rfind('/');
      fileName = path.substr(last + 1);
      if (fileName.empty()) fileName = "index.html";
    }
  } else {
    server = rest;
  }
  if (server.empty()) RaiseSocketError(SInvalidURL);
  // Assigned only after the checks above, so a refused URL leaves the previous one in place.
  url_ = url;
  path_ = path;
  fileName_ = fileName;
  SetServer(server);
  // SetServer has just chosen the URL's own host; this points the connection back at the proxy.
  if (!proxy_.empty()) SetProxy(proxy_);
}

void TqsHTTP::SetProxy(const std::string& proxy) {
  if (!proxy.empty() && proxy.find(':') == std::string::npos) RaiseSocketError(SProxyPortRequired);
  proxy_ = proxy;
  SetServer(proxy);
}

void TqsHTTP::SendRequest(const std::string& method) {
  if (OnSending) OnSending(this);
  // A proxy needs the whole URL to learn which host to reach; a server asked directly gets the
  // path.
  std::string target = proxy_.empty() ? path_.substr(0, 255) : url_;
  if (target.empty()) target = "/";
  SendLine(method + " " + target + " HTTP/1.1");
  SendLine("Host: " + Server());
  if (!ProxyUserName.empty()) {
    std::string credentials = (ProxyUserName + ":" + ProxyPassword).substr(0, 255);
    SendLineShown("Proxy-Authorization: Basic " + Base64Encode(credentials), "Proxy-Authorization: Basic ****");
  }
  SendLine("Accept: */*");
  if (!UserAgent.empty()) SendLine("User-Agent: " + UserAgent);
  SendLine("Connection: close");
  SendLine("");
}

void TqsHTTP::ReadHeaders() {
  for (int count = 0;; ++count) {
    EventPump().ProcessMessages();
    std::string line;
    ReadLine(line);
    // A close before the empty line cuts the answer: no status, no body.
    if (!LineComplete()) RaiseSocketError(kSocketConnReset);
    headers_.Add(line);
    if (line.empty()) return;
    // count starts at 0, so 1000 lines pass and the next one that is not empty raises.
    if (count >= kMaxHeaderLines) throw EServerError("Response header too long: " + line);
  }
}

void TqsHTTP::ReadBody() {
  body_.Clear();
  if (LowerCase(headers_.GetFieldValue("Transfer-Encoding")).find("chunked") != std::string::npos) {
    while (true) {
      std::string line;
      ReadLine(line);
      if (LineComplete() && line.empty()) ReadLine(line);  // the line end after the previous chunk
      if (!LineComplete()) RaiseSocketError(kSocketConnReset);
      // The size is the hexadecimal number before an optional extension.
      std::string size = Trim(line.substr(0, line.find(';')));
      int64_t count = 0;
      // Fifteen hexadecimal digits hold 60 bits, so count cannot overflow; "1A" becomes 1 * 16 +
      // 10 = 26.
      bool valid = !size.empty() && size.size() <= 15;
      for (char c : size) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) valid = false;
        else count = count * 16 + digit;
      }
      if (!valid) throw EServerError("Invalid chunk size: " + line);
      if (count == 0) break;
      ReceiveCounted(body_, count);
    }
  } else {
    // -1 stands for an unknown length: the body then runs until the server closes, which the
    // request's "Connection: close" asks for.
    int32_t length = -1;
    if (!TryStrToInt(Trim(headers_.GetFieldValue("Content-Length")), length) || length < 0) length = -1;
    ReceiveCounted(body_, length);
  }
  body_.SetPosition(0);
}

int TqsHTTP::Get() {
  headers_.Clear();
  body_.Clear();
  int status = -1;
  try {
    ResetState();
    Connect();
    OpenConnection();
    SendRequest("GET");
    ReadHeaders();
    if (headers_.Count() > 0) {
      std::string first = headers_[0];
      size_t a = first.find(' ');
      // In "HTTP/1.1 200 OK" the blanks are at 8 and 12, so the three characters from 9 give 200;
      // without a number there, status stays -1.
      if (a != std::string::npos) {
        size_t b = first.find(' ', a + 1);
        int32_t code = 0;
        if (TryStrToInt(first.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), code))
          status = code;
      }
    }
    ReadBody();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return status;
}
