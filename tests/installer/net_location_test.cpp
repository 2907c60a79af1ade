// Net install locations against real servers on 127.0.0.1: nginx and the
// test's own HTTP handler, pyftpdlib with anonymous and user logins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "tests/common/peer_unavailable.h"
#include "installer/distribution.h"
#include "installer/net_location.h"
#include "net_peers.h"
#include "platform/os/sha256.h"

namespace fs = std::filesystem;

namespace {

// The generator is seeded, so one seed gives the same bytes on each run and a failing comparison
// can be repeated. Each output is cut to its low byte, so zero bytes and line ends occur in the
// data too.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A local folder for the downloads and the checksum list.
class NetLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cancel flag and timeout live outside the location objects. The cancel test ends with the
    // flag set and the connection test with a timeout of 2, so both are reset before and after a
    // test to keep them from reaching the next one.
    SetNetCancel(false);
    SetInternetTimeout(60);
  }
  void TearDown() override {
    SetNetCancel(false);
    SetInternetTimeout(60);
  }
  // Adds name's line for bytes to the checksum list.
  void Sum(const std::string& name, const std::string& bytes) {
    // The whole list is rewritten on each call, with the earlier lines kept in sums_. Digest, two
    // spaces and bare name is the line format of sha256sum. The name carries no directory, even
    // when the file lies in a subfolder on the server.
    sums_ += Sha256Hex(bytes) + "  " + name + "\n";
    PutFile(SumsPath(), sums_);
  }
  std::string SumsPath() const { return local_.Path() + "/netsums.lst"; }
  std::string Local(const std::string& name) const { return local_.Path() + "/" + name; }
  // Leaves Anonymous, Username and Password as they are, so a location stays anonymous unless the
  // test changes that before the first connect.
  void Point(TCustomNetInstallLocation& loc, TInternetProtocol protocol, const std::string& host,
             const std::string& dir) {
    loc.LoginInformation()->Protocol = protocol;
    loc.LoginInformation()->Hostname = host;
    loc.LoginInformation()->Directory = dir;
    loc.NetSumsFile = SumsPath();
  }

  TPeerFolder local_;
  std::string sums_;
};

// Records what a location reports during a download. The handlers capture this object's address,
// so it must stay alive and in place for as long as the location may still download.
struct TProgress {
  std::vector<uint64_t> totals;
  uint32_t expected = 0;
  bool afterCalled = false;
  bool cancelled = false;
  void Watch(TCustomNetInstallLocation& loc) {
    // total is the running sum including the block being reported, so totals[0] is the count after
    // the first block and totals[1] the count after the second.
    loc.OnDataReceived = [this](TCustomNetInstallLocation*, const std::string&, const char*, uint32_t exp,
                                uint64_t total, uint32_t) {
      expected = exp;
      totals.push_back(total);
    };
    loc.OnAfterDownload = [this](TCustomNetInstallLocation*, bool c) {
      afterCalled = true;
      cancelled = c;
    };
  }
};

TEST_F(NetLocationTest, HttpAndFtpDownloadsArriveEqualWithProgress) {
  TNginxPeer http;
  if (!http.Start()) QN_PEER_UNAVAILABLE(http.WhyNot);
  TFtpPeer ftp;
  if (!ftp.Start()) QN_PEER_UNAVAILABLE(ftp.WhyNot);
  const std::string bytes = RandomBytes(200'000, 7);
  // A folder and a name that need escaping; the directory given with
  // backslashes as the installer's settings hold it.
  for (const std::string& root : {http.Root(), ftp.Root()}) PutFile(root + "/dist/sub dir/comp #1.1", bytes);
  Sum("comp #1.1", bytes);

  // FTP runs twice on the same file, so the two login paths are compared under equal conditions.
  struct TCase {
    const char* what;
    TInternetProtocol protocol;
    std::string host;
    bool anonymous;
  } cases[] = {
      {"http", ipHTTP, http.Address(), true},
      {"ftp anonymous", ipFTP, ftp.Address(), true},
      {"ftp user", ipFTP, ftp.Address(), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TCustomNetInstallLocation loc(nullptr);
    // The directory must reach the server as /dist/sub dir. In a URL the space needs escaping, and
    // an unescaped # in the file name would cut the path off as a fragment.
    Point(loc, c.protocol, c.host, "\\dist\\sub dir");
    if (!c.anonymous) {
      loc.LoginInformation()->Anonymous = false;
      loc.LoginInformation()->Username = TFtpPeer::kUser;
      loc.LoginInformation()->Password = TFtpPeer::kPassword;
    }
    TProgress progress;
    progress.Watch(loc);
    // The three handlers append to one list, so the check below sees both how often each fired and
    // in which order.
    std::vector<std::string> order;
    loc.OnBeforeConnect = [&](TCustomNetInstallLocation*) { order.push_back("before connect"); };
    loc.OnAfterConnect = [&](TCustomNetInstallLocation*) { order.push_back("after connect"); };
    loc.OnBeforeDownload = [&](TCustomNetInstallLocation*) { order.push_back("before download"); };
    // A separate target for each case, such as "ftp user.1", keeps a file from an earlier case
    // from satisfying the comparison.
    const std::string target = Local(std::string(c.what) + ".1");
    loc.Download("comp #1.1", target);
    EXPECT_EQ(GetFile(target), bytes);
    // The progress checks must come before the second download, because the handlers stay attached
    // and would append its totals behind the first 200000, which could break the sorted order.
    EXPECT_EQ(progress.expected, bytes.size());
    ASSERT_FALSE(progress.totals.empty());
    EXPECT_EQ(progress.totals.back(), bytes.size());
    EXPECT_TRUE(std::is_sorted(progress.totals.begin(), progress.totals.end()));
    EXPECT_TRUE(progress.afterCalled);
    EXPECT_FALSE(progress.cancelled);
    // The connection is kept: a second download does not connect again.
    loc.Download("comp #1.1", target);
    // Two downloads give one connect pair and two "before download" entries. A reconnect would
    // show as a second pair.
    EXPECT_EQ(order, (std::vector<std::string>{"before connect", "after connect", "before download",
                                               "before download"}));
    EXPECT_EQ(loc.RemoteFileName(), "comp #1.1");
    EXPECT_EQ(loc.LocalFilePath(), target);
  }
}

TEST_F(NetLocationTest, CancelKeepsThePartialFileAndEndsQuietly) {
  TNginxPeer http;
  if (!http.Start()) QN_PEER_UNAVAILABLE(http.WhyNot);
  TFtpPeer ftp;
  if (!ftp.Start()) QN_PEER_UNAVAILABLE(ftp.WhyNot);
  // The file must span at least three blocks, or the cancel below would not be reached.
  const std::string bytes = RandomBytes(1'000'000, 9);
  PutFile(http.Root() + "/big.1", bytes);
  PutFile(ftp.Root() + "/big.1", bytes);
  Sum("big.1", bytes);
  for (auto [protocol, host] : {std::pair{ipHTTP, http.Address()}, std::pair{ipFTP, ftp.Address()}}) {
    // The previous round ended with the flag set, which would cancel this download from the start.
    SetNetCancel(false);
    TCustomNetInstallLocation loc(nullptr);
    Point(loc, protocol, host, "");
    TProgress progress;
    progress.Watch(loc);
    int blocks = 0;
    // The flag is set from inside the download's own callback, so the cancel falls on a known
    // block and does not depend on timing.
    loc.OnFileDataReceived = [&](TCustomNetInstallLocation*, const std::string&, const char*, uint32_t, uint64_t,
                                 uint32_t) {
      if (++blocks == 3) SetNetCancel(true);  // the copy form's cancel button
    };
    const std::string target = Local("big.1");
    // A cancel is no error: it is reported through the flag given to OnAfterDownload, and the
    // checksum of the incomplete file must not raise an exception.
    EXPECT_NO_THROW(loc.Download("big.1", target));
    EXPECT_TRUE(progress.cancelled);
    // The third block arrived with the cancel and was not written.
    ASSERT_TRUE(fs::exists(target));
    uint64_t kept = fs::file_size(target);
    // Two blocks were written before the cancel, so the size equals the total after the second
    // one. With equal blocks of n bytes that is 2n, although the third callback had already
    // counted 3n.
    EXPECT_EQ(kept, progress.totals[1]);
    EXPECT_EQ(GetFile(target), bytes.substr(0, kept));
    EXPECT_LT(kept, bytes.size());
  }
}

// Replies that must not be taken for the file, and one that must.
TEST_F(NetLocationTest, HttpStatusLengthAndChecksumDecide) {
  TNginxPeer http;
  if (!http.Start()) QN_PEER_UNAVAILABLE(http.WhyNot);
  TBadHttpPeer bad;
  if (!bad.Start(std::string(QN_TEST_SOURCE_DIR) + "/tests/installer/bad_http.py")) QN_PEER_UNAVAILABLE(bad.WhyNot);
  const std::string good = RandomBytes(5000, 3);
  PutFile(http.Root() + "/good.1", good);
  // One byte longer than the content whose digest is listed under this name, 5001 against 5000, so
  // the transfer itself succeeds and the digest has to refuse it.
  PutFile(http.Root() + "/tampered.1", good + "x");
  PutFile(http.Root() + "/unlisted.1", good);
  std::string fake;
  // Must match the handler's reply for fake404 byte for byte: 40 lines of 57 bytes, 2280 in all.
  // The status has to be taken from the response header, since the body also begins with 404.
  for (int i = 0; i < 40; ++i) fake += "404 is the first word of this file, which is a real file\n";
  Sum("good.1", good);
  Sum("tampered.1", good);
  Sum("fake404", fake);
  // The empty and the short reply have lines in the list too, so their refusal cannot be put down
  // to a missing entry.
  Sum("empty", "");
  Sum("liar", std::string(100, 'x'));

  // kNotFound stands for ENIL_FileNotFound and kRead for ENIL_ReadFile. A 404, a 410 and an empty
  // body count as not found; other statuses, a short body and a failed checksum count as read
  // errors. A redirect such as 301 is refused as well.
  enum TExpect { kOk, kNotFound, kRead };
  struct TCase {
    const char* name;
    bool nginx;
    const char* dir;
    TExpect expect;
  } cases[] = {
      {"good.1", true, "", kOk},
      {"missing.1", true, "", kNotFound},        // nginx's 404
      {"410", false, "status", kNotFound},
      {"500", false, "status", kRead},
      {"301", false, "status", kRead},
      {"fake404", false, "", kOk},               // a real file whose text starts "404"
      {"empty", false, "", kNotFound},           // 0 bytes
      {"liar", false, "", kRead},                // fewer bytes than promised
      {"tampered.1", true, "", kRead},           // digest differs
      {"unlisted.1", true, "", kRead},           // no line in the list
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomNetInstallLocation loc(nullptr);
    Point(loc, ipHTTP, c.nginx ? http.Address() : bad.Address(), c.dir);
    const std::string target = Local(c.name);
    // An older file is put in place first, so the check at the end can tell whether a refused
    // download wrote over it.
    PutFile(target, "old");
    try {
      loc.Download(c.name, target);
      // Reached only when nothing was thrown, which is right for kOk alone. An exception of
      // another class leaves the loop and fails the test.
      EXPECT_EQ(c.expect, kOk);
      // Each server has a single kOk case, good.1 on nginx and fake404 on the handler, so the
      // nginx flag is enough to choose the expected content.
      EXPECT_EQ(GetFile(target), c.nginx ? good : fake);
    } catch (const ENIL_FileNotFound& e) {
      EXPECT_EQ(c.expect, kNotFound) << e.Message();
      EXPECT_NE(e.Message().find("Could not find the file " + std::string(c.name) + " on the server"),
                std::string::npos);
    } catch (const ENIL_ReadFile& e) {
      EXPECT_EQ(c.expect, kRead) << e.Message();
      EXPECT_NE(e.Message().find("Server " + (c.nginx ? http.Address() : bad.Address())), std::string::npos)
          << e.Message();
    }
    // A refused download leaves nothing that could pass for the file.
    if (c.expect != kOk && fs::exists(target)) {
      EXPECT_EQ(GetFile(target), "old");
    }
  }
}

TEST_F(NetLocationTest, ConnectionFailuresNameTheirError) {
  TFtpPeer ftp;
  if (!ftp.Start()) QN_PEER_UNAVAILABLE(ftp.WhyNot);
  TBadHttpPeer bad;
  if (!bad.Start(std::string(QN_TEST_SOURCE_DIR) + "/tests/installer/bad_http.py")) QN_PEER_UNAVAILABLE(bad.WhyNot);
  // The silent case ends only by timeout, so 2 in place of the usual 60 keeps the test short.
  // TearDown restores the value.
  SetInternetTimeout(2);
  // A port with no listener, so the connection is refused at once and does not run into the
  // timeout.
  const std::string closed = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  // The same error appears at different steps. HTTP meets a refused or unresolved host when the
  // request is sent, while FTP already meets it on connecting, so ERROR_INTERNET_CANNOT_CONNECT is
  // paired with two message starts. Names under .invalid are reserved and do not resolve. The last
  // host contains / and @, which have a meaning of their own in a URL, and must be rejected as
  // text.
  struct TCase {
    const char* what;
    TInternetProtocol protocol;
    std::string host;
    std::string dir, file, user, password;
    std::string message;  // expected start of the message
    std::string error;    // expected error name
  } cases[] = {
      {"http refused", ipHTTP, closed, "", "a.1", "", "", "Cannot send request for file a.1 to the server",
       "ERROR_INTERNET_CANNOT_CONNECT"},
      {"ftp refused", ipFTP, closed, "", "a.1", "", "", "Cannot connect to host " + closed,
       "ERROR_INTERNET_CANNOT_CONNECT"},
      {"http unresolved", ipHTTP, "no-such-host.invalid", "", "a.1", "", "",
       "Cannot send request for file a.1 to the server", "ERROR_INTERNET_NAME_NOT_RESOLVED"},
      {"ftp bad password", ipFTP, ftp.Address(), "", "a.1", TFtpPeer::kUser, "wrong-pass-77",
       "Cannot connect to host", "ERROR_INTERNET_LOGIN_FAILURE"},
      {"ftp no directory", ipFTP, ftp.Address(), "nowhere", "a.1", "", "",
       "Cannot set directory on server to nowhere", "ERROR_INTERNET_EXTENDED_ERROR"},
      {"ftp no file", ipFTP, ftp.Address(), "", "none.1", "", "", "Cannot open file none.1 on server",
       "ERROR_INTERNET_EXTENDED_ERROR"},
      {"http silent", ipHTTP, bad.Address(), "", "silent", "", "", "Cannot send request for file silent",
       "ERROR_INTERNET_TIMEOUT"},
      {"http bad host text", ipHTTP, "evil.example/@x", "", "a.1", "", "",
       "Cannot connect to host evil.example/@x", "ERROR_INTERNET_INVALID_URL"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TCustomNetInstallLocation loc(nullptr);
    Point(loc, c.protocol, c.host, c.dir);
    // An empty user means the case keeps the anonymous default.
    if (!c.user.empty()) {
      loc.LoginInformation()->Anonymous = false;
      loc.LoginInformation()->Username = c.user;
      loc.LoginInformation()->Password = c.password;
    }
    // Stays empty when nothing is thrown, so the message checks below fail as well.
    std::string message;
    try {
      loc.Download(c.file, Local("x"));
      ADD_FAILURE() << "no error";
    } catch (const ENIL& e) {
      message = e.Message();
    }
    // Searching backwards from position 0 can match only at the start, so 0 means the message
    // begins with the expected text.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    // The middle part has a fixed shape. The silent case, for example, must contain ". Error
    // message ERROR_INTERNET_TIMEOUT. Server " followed by host and port.
    EXPECT_NE(message.find(". Error message " + c.error + ". Server " + c.host + ". Response from server "),
              std::string::npos)
        << message;
    // The text may be shown or logged, so it must not quote the password. Cases without one are
    // skipped, because an empty string is found in any message.
    if (!c.password.empty()) {
      EXPECT_EQ(message.find(c.password), std::string::npos) << message;
    }
  }
}

TEST_F(NetLocationTest, ExceptionClassesOfTheFailures) {
  TFtpPeer ftp;
  if (!ftp.Start()) QN_PEER_UNAVAILABLE(ftp.WhyNot);
  TCustomNetInstallLocation loc(nullptr);
  Point(loc, ipFTP, ftp.Address(), "nowhere");
  // The server directory is set as part of connecting, so a missing one is reported here, before
  // any file is asked for.
  EXPECT_THROW(loc.Connect(), ENIL_FTPSetDir);
  TCustomNetInstallLocation loc2(nullptr);
  Point(loc2, ipFTP, ftp.Address(), "");
  EXPECT_THROW(loc2.Download("none.1", Local("x")), ENIL_FTPOpenFile);
  // The FTP server's reply is quoted in the text.
  try {
    // The same object is used again after a failed open, and must fail with the server's reply
    // once more. 550 is FTP's code for a file that is unavailable.
    loc2.Download("none.1", Local("x"));
  } catch (const ENIL& e) {
    EXPECT_NE(e.Message().find("Response from server 550"), std::string::npos) << e.Message();
  }
}

// A library lacking a function, and one that does not load.
class TTestLibrary : public TInternetLibrary {
 public:
  // The exact export name to withhold, including the A suffix where there is one.
  std::string missing;
  bool loads = true;
  bool Load() override { return loads; }
  void* ProcAddress(const char* name) override {
    // Everything except the withheld name comes from the system library, so loading fails at that
    // one function. With missing left empty, no function is withheld.
    return name == missing ? nullptr : SystemInternetLibrary().ProcAddress(name);
  }
};

TEST_F(NetLocationTest, LibraryLoadingNamesTheMissingFunction) {
  // The message shows the name without the A that marks the ANSI variant. InternetCloseHandle has
  // no such variant and is shown unchanged.
  struct TCase {
    const char* missing;
    const char* shown;
  } cases[] = {{"InternetOpenA", "InternetOpen"},
               {"HttpQueryInfoA", "HttpQueryInfo"},
               {"InternetCloseHandle", "InternetCloseHandle"},
               {"InternetGetLastResponseInfoA", "InternetGetLastResponseInfo"}};
  for (const TCase& c : cases) {
    TTestLibrary lib;
    lib.missing = c.missing;
    TCustomNetInstallLocation loc(nullptr);
    // The location keeps a pointer to the library, so lib is declared first and is destroyed after
    // it.
    loc.Library = &lib;
    loc.LoginInformation()->Hostname = "127.0.0.1";
    try {
      loc.Connect();
      ADD_FAILURE() << c.missing;
    } catch (const ENIL_FailLoadDLLProc& e) {
      EXPECT_EQ(e.Message(), std::string("Failed to load the procedure ") + c.shown + " from WININET.DLL");
    }
    // One missing function makes the whole load count as failed, even though the others were
    // found.
    EXPECT_FALSE(loc.LibraryLoaded());
  }
  TTestLibrary none;
  none.loads = false;
  TCustomNetInstallLocation loc(nullptr);
  // No host is set here, and the load failure must be reported all the same.
  loc.Library = &none;
  try {
    loc.Connect();
    ADD_FAILURE();
  } catch (const ENIL_FailLoadWININET& e) {
    EXPECT_EQ(e.Message().rfind("Failed to load the Wininet.dll.", 0), 0u);
  }
}

TEST(NetLocationModel, LoginDirectoryListAndNames) {
  // Backslashes become slashes and a blank directory becomes the root. A relative path gets no
  // leading slash: pub/x\y turns into pub/x/y.
  struct TDir {
    const char* in;
    const char* out;
  } dirs[] = {{"", "/"}, {"  ", "/"}, {"\\pub\\dist", "/pub/dist"}, {"pub/x\\y", "pub/x/y"}, {"/", "/"}};
  for (const TDir& d : dirs) EXPECT_EQ(ServerDirectory(d.in), d.out) << d.in;

  // An anonymous login needs a host that is not blank, whatever else is filled in. A user login is
  // valid as soon as one of host, user and password is given, so a password alone passes and three
  // empty fields do not.
  struct TLogin {
    bool anonymous;
    const char *host, *user, *password;
    bool valid;
  } logins[] = {{true, "h", "", "", true},  {true, " ", "u", "p", false}, {false, "", "u", "", true},
                {false, "", "", "p", true}, {false, "", "", "", false},  {false, "h", "", "", true}};
  for (const TLogin& l : logins) {
    TLoginInformation info;
    info.Anonymous = l.anonymous;
    info.Hostname = l.host;
    info.Username = l.user;
    info.Password = l.password;
    EXPECT_EQ(LoginInformationValid(&info), l.valid) << l.host << "/" << l.user << "/" << l.password;
  }

  TLoginInformation a, b;
  // Each field gets a value different from its default, and the strings differ from one another,
  // so a field left out or swapped by Assign changes "dhpu".
  a.Anonymous = false;
  a.Directory = "d";
  a.Hostname = "h";
  a.Password = "p";
  a.Protocol = ipFTP;
  a.Username = "u";
  b.Assign(&a);
  EXPECT_FALSE(b.Anonymous);
  EXPECT_EQ(b.Directory + b.Hostname + b.Password + b.Username, "dhpu");
  EXPECT_EQ(b.Protocol, ipFTP);
  EXPECT_EQ(TLoginInformation().Protocol, ipHTTP);
  EXPECT_TRUE(TLoginInformation().Anonymous);

  // The list is shared by the whole process and may already hold entries, so only the difference
  // is checked. Construction appends a location at the end, and destruction takes it out again.
  size_t before = NetInstallLocations().size();
  {
    TCustomNetInstallLocation x(nullptr), y(nullptr);
    EXPECT_EQ(NetInstallLocations().size(), before + 2);
    EXPECT_EQ(NetInstallLocations().back(), &y);
  }
  EXPECT_EQ(NetInstallLocations().size(), before);
  EXPECT_THROW(AddNetInstallLocation(nullptr), IENetList);

  EXPECT_EQ(InternetErrorName(6), "ERROR_INVALID_HANDLE");
  EXPECT_EQ(InternetErrorName(12002), "ERROR_INTERNET_TIMEOUT");
  EXPECT_EQ(InternetErrorName(12007), "ERROR_INTERNET_NAME_NOT_RESOLVED");
  EXPECT_EQ(InternetErrorName(12029), "ERROR_INTERNET_CANNOT_CONNECT");
  EXPECT_EQ(InternetErrorName(12032), "ERROR_INTERNET_FORCE_RETRY");
  EXPECT_EQ(InternetErrorName(12138), "ERROR_GOPHER_UNKNOWN_LOCATOR");
  EXPECT_EQ(InternetErrorName(12150), "ERROR_HTTP_HEADER_NOT_FOUND");
  EXPECT_EQ(InternetErrorName(12155), "ERROR_HTTP_HEADER_ALREADY_EXISTS");
  // Zero and codes beside or between the known ranges get the fallback text. 12032, 12138 and
  // 12155 have names while the next number after each does not, which pins the upper ends.
  for (uint32_t code : {0u, 12033u, 12042u, 12139u, 12156u})
    EXPECT_EQ(InternetErrorName(code), "Unregistered error code") << code;
}

// The checksum list the build writes is what sha256sum itself checks.
TEST(NetSums, ListIsSha256sumsOwnFormat) {
  TPeerFolder dir;
  const std::string a = dir.Path() + "/filelist.lst", b = dir.Path() + "/comp one.1";
  PutFile(a, RandomBytes(1000, 1));
  // An empty file still gets a line, with the digest of zero bytes, and the space in its name has
  // to survive writing and reading.
  PutFile(b, "");
  WriteNetSums(dir.Path() + "/netsums.lst", {a, b});
  // The list holds bare names although WriteNetSums was given full paths, so sha256sum must run
  // inside the folder. It exits with 0 only if the listed files are found and match.
  std::string cmd = "cd '" + dir.Path() + "' && sha256sum --quiet -c netsums.lst >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << GetFile(dir.Path() + "/netsums.lst");
  auto sums = ReadNetSums(dir.Path() + "/netsums.lst");
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums["comp one.1"], Sha256Hex(""));
  // Only the second line is valid. The first digest is too short and the third contains g, which
  // is no hex digit. The accepted one shows that uppercase digits are lowered, the * of binary
  // mode is dropped from the name and a trailing carriage return is removed.
  PutFile(dir.Path() + "/bad.lst", "zz  x\n" + std::string(64, 'A') + " *y\r\n" + std::string(64, 'g') + "  z\n");
  sums = ReadNetSums(dir.Path() + "/bad.lst");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums["y"], std::string(64, 'a'));
  // A missing list reads as an empty one and raises no error.
  EXPECT_TRUE(ReadNetSums(dir.Path() + "/absent.lst").empty());
}

}  // namespace
