// The HTTP client against nginx, and a scripted peer for the answers nginx
// does not give (chunk extensions, cut answers, a proxy).
#include <gtest/gtest.h>

#include <memory>

#include "tests/common/peer_unavailable.h"
#include "loopback_peer.h"
#include "mail/codecs.h"
#include "mail/http.h"
#include "platform/core/strings.h"
#include "server_peers.h"

namespace {

// Every test gets a new fixture, so no URL, header or callback carries over from one test to the
// next.
class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Winsock().Load();
    if (!server_.Start()) QN_PEER_UNAVAILABLE(server_.WhyNot);
    http_ = std::make_unique<TqsHTTP>(nullptr);
    http_->SetTimeOut(20);
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + IntToStr(server_.Port()) + path; }
  // Declared before the client, so it is destroyed after it: the server outlives the client's use
  // of it.
  TNginx server_;
  std::unique_ptr<TqsHTTP> http_;
};

TEST_F(NginxTest, GetReturnsStatusHeadersAndBody) {
  std::string list;
  // Makes about 94 KB, so the body is unlikely to arrive in a single read.
  for (int i = 0; i < 5000; ++i) list += "remailer" + IntToStr(i) + " $2$ x\n";
  // The length is given because the literal starts with NUL, where the constructor would otherwise
  // stop. The line with a single dot must come through as data, not as an end mark.
  list += std::string("\0\xff\r\n.\r\n", 7);
  WriteBytes(server_.Root() + "/type2.list", list);
  http_->SetURL(Url("/type2.list"));
  EXPECT_EQ(http_->FileName(), "type2.list");
  std::vector<std::string> seen;
  http_->OnSending = [&](TObject*) { seen.push_back("sending"); };
  http_->OnOpen = [&](TObject*) { seen.push_back("open"); };
  // Keeps the last positive count reported, which at the end must be the size of the whole body.
  int lastBytes = 0;
  http_->OnProgress = [&](TObject*, int, int bytes) {
    if (bytes > 0) lastBytes = bytes;
  };
  EXPECT_EQ(http_->Get(), 200);
  // Each event comes exactly once, and the connection opens before the request is sent.
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "sending"}));
  EXPECT_EQ(http_->ResponseHeaders()[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(http_->ResponseHeaders().GetFieldValue("Content-Length"), IntToStr(static_cast<int64_t>(list.size())));
  // The list keeps the empty line that ends the headers as its last entry, and the status line as
  // its first.
  EXPECT_EQ(http_->ResponseHeaders()[http_->ResponseHeaders().Count() - 1], "");
  EXPECT_FALSE(http_->ResponseHeaders().GetFieldValue("Last-Modified").empty());
  // The body is rewound after the transfer, so a reader needs no seek.
  EXPECT_EQ(http_->Body().Position(), 0);
  EXPECT_EQ(http_->Body().ReadAllText(), list);
  EXPECT_EQ(lastBytes, static_cast<int>(list.size()));
  EXPECT_FALSE(http_->IsOpen());

  // Not found and a redirect are answers like any other.
  http_->SetURL(Url("/missing.lis"));
  EXPECT_EQ(http_->Get(), 404);
  EXPECT_NE(http_->ResponseHeaders()[0].find("404"), std::string::npos);
  EXPECT_NE(http_->Body().ReadAllText().find("404"), std::string::npos);
  // The redirect isn't followed: the caller gets the 301 and finds the new address in Location.
  http_->SetURL(Url("/moved/x.txt"));
  EXPECT_EQ(http_->Get(), 301);
  EXPECT_NE(http_->ResponseHeaders().GetFieldValue("Location").find("/"), std::string::npos);
}

TEST_F(NginxTest, EmptyFileAndUserAgent) {
  // A body of no bytes must end the request normally, not count as a cut answer.
  WriteBytes(server_.Root() + "/empty.txt", "");
  http_->SetURL(Url("/empty.txt"));
  http_->UserAgent = "Quillion";
  EXPECT_EQ(http_->Get(), 200);
  EXPECT_EQ(http_->Body().Size(), 0);
}

class ScriptedHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { Winsock().Load(); }
  std::unique_ptr<TqsHTTP> Client(const TLoopbackPeer& peer, const std::string& path = "/f.txt") {
    auto c = std::make_unique<TqsHTTP>(nullptr);
    c->SetURL("http://127.0.0.1:" + IntToStr(peer.Port()) + path);
    c->SetTimeOut(10);
    return c;
  }
};

TEST_F(ScriptedHttpTest, BodiesOfEveryKind) {
  // The body's end is found in three ways: by chunks, by Content-Length, or by the close when
  // neither is given. In " A ; x" the blanks and the extension are ignored and A is hex for the 10
  // digits that follow. "Chunked" with a capital must be recognised as well.
  struct TCase {
    const char* name;
    std::string answer;
    std::string body;
  } cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"chunks with extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;name=v\r\nabc\r\n A ; x\r\n0123456789\r\n0\r\n\r\n",
       "abc0123456789"},
      {"until close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it\r\n.\r\n", "all of it\r\n.\r\n"},
      {"counted", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", "abcd"},
  };
  for (auto& c : cases) {
    // The peer waits for the empty line that ends the request, so its answer can't come before the
    // client has asked.
    TLoopbackPeer peer({PeerExpect("\r\n\r\n"), PeerSend(c.answer), PeerClose()});
    auto http = Client(peer);
    EXPECT_EQ(http->Get(), 200) << c.name;
    EXPECT_EQ(http->Body().ReadAllText(), c.body) << c.name;
  }
}

TEST_F(ScriptedHttpTest, CutOrBrokenAnswersRaise) {
  // An early close must raise, never pass as a short answer. 10054 is Winsock's code for a
  // connection reset. In "cut chunk" the size 10 is hex, so 16 bytes are announced and 3 come; in
  // "chunks never end" the chunk is whole but the closing chunk of size 0 is absent.
  struct TCase {
    const char* name;
    std::string answer;
    std::string error;
  } cases[] = {
      {"cut headers", "HTTP/1.1 200 OK\r\nContent-Len", "[10054]"},
      {"close before the empty line", "HTTP/1.1 200 OK\r\nServer: x\r\n", "[10054]"},
      {"nothing", "", "[10054]"},
      {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", "[10054]"},
      {"cut chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "[10054]"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", "Invalid chunk size: zz"},
      {"chunks never end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "[10054]"},
  };
  for (auto& c : cases) {
    TLoopbackPeer peer({PeerExpect("\r\n\r\n"), PeerSend(c.answer), PeerClose()});
    auto http = Client(peer);
    try {
      http->Get();
      // Reached only if Get returned, which would mean that the broken answer was taken for a good
      // one.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& e) {
      // rfind from position 0 can only match at the start, so this compares the beginning of the
      // message and leaves its remaining text open.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.name << ": " << e.what();
    }
    // A failed request must close its connection as well.
    EXPECT_FALSE(http->IsOpen()) << c.name;
  }
}

TEST_F(ScriptedHttpTest, RequestLinesDirectAndThroughAProxy) {
  {
    TLoopbackPeer peer({PeerExpect("\r\n\r\n"), PeerSend("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"), PeerClose()});
    auto http = Client(peer, "/dir/list.txt");
    http->UserAgent = "Quillion";
    EXPECT_EQ(http->Get(), 204);
    std::string host = "127.0.0.1:" + IntToStr(peer.Port());
    // Compares the whole request, so the order of the headers and the single empty line at the end
    // count too.
    EXPECT_EQ(peer.Finish(), "GET /dir/list.txt HTTP/1.1\r\nHost: " + host +
                                 "\r\nAccept: */*\r\nUser-Agent: Quillion\r\nConnection: close\r\n\r\n");
  }
  TLoopbackPeer proxy({PeerExpect("\r\n\r\n"), PeerSend("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), PeerClose()});
  TqsHTTP http(nullptr);
  http.SetTimeOut(10);
  std::string proxyAddress = "127.0.0.1:" + IntToStr(proxy.Port());
  http.SetProxy(proxyAddress);
  http.SetURL("http://remailers.example.org/mix/type2.list");
  // With a proxy set, the server to connect to is the proxy, although the URL names another host.
  EXPECT_EQ(http.Server(), proxyAddress);
  http.ProxyUserName = "ann";
  http.ProxyPassword = "s3cret:x";
  std::vector<std::string> logged;
  http.OnLineSent = [&](TObject*, const std::string& line) { logged.push_back(line); };
  EXPECT_EQ(http.Get(), 200);
  EXPECT_EQ(http.Body().ReadAllText(), "ok");
  std::string request = proxy.Finish();
  // A proxy gets the full URL in the request line, where a direct request has only the path.
  EXPECT_EQ(request.rfind("GET http://remailers.example.org/mix/type2.list HTTP/1.1\r\nHost: " + proxyAddress + "\r\n", 0),
            0u)
      << request;
  size_t at = request.find("Proxy-Authorization: Basic ");
  ASSERT_NE(at, std::string::npos);
  // 27 is the length of "Proxy-Authorization: Basic ", so the token runs from there to the end of
  // its line.
  std::string token = request.substr(at + 27, request.find("\r\n", at) - at - 27);
  // The password has a colon of its own: only the first one separates it from the name.
  EXPECT_EQ(Base64Decode(token), "ann:s3cret:x");
  // The line log never shows the credentials.
  for (const std::string& line : logged) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST(HttpUrlTest, UrlTable) {
  struct TCase {
    std::string url;
    std::string server, path, fileName;  // server "!": Invalid URL
  } cases[] = {
      {"http://host/dir/list.txt", "host", "/dir/list.txt", "list.txt"},
      {"HTTP://host:8080/a.b/", "host:8080", "/a.b/", "index.html"},
      {"http://host", "host", "/", ""},
      {"http://host/dir/", "host", "/dir/", ""},
      {"ftp://host/x.txt", "!", "", ""},
      {"http:/host", "!", "", ""},
      {"http://", "!", "", ""},
      {"http://host/a b.txt", "!", "", ""},
      {"http://host/a.txt HTTP/1.1\r\nX-Evil: 1", "!", "", ""},
      {"http://host/a\t.txt", "!", "", ""},
      {std::string("http://host/a\0.txt", 18), "!", "", ""},
  };
  for (auto& c : cases) {
    TqsHTTP http(nullptr);
    if (c.server == "!") {
      try {
        http.SetURL(c.url);
        ADD_FAILURE() << "accepted " << c.url;
      } catch (const ESocketError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid URL");
      }
      // A refused URL leaves nothing behind.
      EXPECT_EQ(http.URL(), "");
      continue;
    }
    http.SetURL(c.url);
    EXPECT_EQ(http.Server(), c.server) << c.url;
    EXPECT_EQ(http.Path(), c.path) << c.url;
    EXPECT_EQ(http.FileName(), c.fileName) << c.url;
  }
  TqsHTTP http(nullptr);
  try {
    http.SetProxy("proxyhost");
    ADD_FAILURE() << "a proxy without port was taken";
  } catch (const ESocketError& e) {
    EXPECT_EQ(std::string(e.what()), "Proxy port is required");
  }
  // The proxy stays in force when a URL is set after it. Taking it away empties the server, and
  // the URL's host doesn't come back by itself.
  http.SetProxy("proxy:8080");
  http.SetURL("http://host/x.txt");
  EXPECT_EQ(http.Server(), "proxy:8080");
  http.SetProxy("");
  EXPECT_EQ(http.Server(), "");
}

}  // namespace
