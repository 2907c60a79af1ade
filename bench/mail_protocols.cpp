// The POP3 and SMTP clients against Python's poplib and smtplib on the same
// servers, in one run: RETR of a 20 MB mail from dovecot, and sending a
// 20 MB mail to aiosmtpd. Each side's time is one session (connect, login,
// the transfer, QUIT); Python times its session inside the interpreter, so
// its start-up is not counted against it. Our send also writes the mail's
// text from its model, as the suite does; smtplib is handed that text. The servers are the tests' own
// (started on 127.0.0.1 in a private folder); without them the benchmarks
// say so and skip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "mail/message.h"
#include "mail/pop.h"
#include "mail/smtp.h"
#include "mail/winsock.h"
#include "platform/core/strings.h"
#include "server_peers.h"

namespace {

const size_t kMailSize = 20u << 20;

// 20 MB of 76-character lines; every 1000th line starts with "." so that
// both sides do the transparency work.
std::string BodyText() {
  std::string body;
  body.reserve(kMailSize + 100);
  for (size_t n = 0; body.size() < kMailSize; ++n) {
    std::string line(76, static_cast<char>('a' + n % 26));
    if (n % 1000 == 0) line[0] = '.';
    body += line;
    body += "\r\n";
  }
  return body;
}

std::string MailText() {
  return "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: big\r\n"
         "Message-ID: <big@example.org>\r\n\r\n" +
         BodyText();
}

// Runs a Python program that prints the seconds its session took.
double PythonSeconds(const std::string& program, benchmark::State& state) {
  std::string command = "/usr/bin/python3 -c '" + program + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    state.SkipWithError("cannot run /usr/bin/python3");
    return 0;
  }
  char buffer[128] = {};
  size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
  int status = pclose(pipe);
  if (status != 0 || got == 0) {
    state.SkipWithError(("failed: " + command.substr(0, 200)).c_str());
    return 0;
  }
  return std::strtod(buffer, nullptr);
}

// Keeps the retrieved mail's size only: the transfer is what is measured,
// not reading the mail.
class TSizePOP : public TqmCustomPOP {
 public:
  TSizePOP() : TqmCustomPOP(nullptr) {}
  int64_t Received = 0;

 protected:
  void StoreMessage(int, TMemoryStream& contents) override { Received = contents.Size(); }
};

TDovecot* Dovecot(benchmark::State& state) {
  static std::unique_ptr<TDovecot> server;
  static std::string whyNot;
  if (!server && whyNot.empty()) {
    server = std::make_unique<TDovecot>();
    if (server->Start()) {
      server->PutMail("1.big", MailText());
    } else {
      whyNot = "dovecot: " + server->WhyNot;
      server.reset();
    }
  }
  if (!server) state.SkipWithError(whyNot.c_str());
  return server.get();
}

void BM_PopRetr20MB(benchmark::State& state) {
  Winsock().Load();
  TDovecot* server = Dovecot(state);
  if (!server) return;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    TSizePOP pop;
    pop.SetServer("127.0.0.1:" + IntToStr(server->Port()));
    pop.UserName = TDovecot::kUser;
    pop.Password = TDovecot::kPassword;
    pop.SetTimeOut(120);
    pop.OpenSession();
    pop.Retrieve(0);
    pop.CloseSession();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (pop.Received < static_cast<int64_t>(kMailSize)) state.SkipWithError("short mail");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMailSize));
}

void BM_PopRetr20MB_Poplib(benchmark::State& state) {
  TDovecot* server = Dovecot(state);
  if (!server) return;
  std::string program =
      "import poplib, time\n"
      "t = time.perf_counter()\n"
      "p = poplib.POP3(\"127.0.0.1\", " + IntToStr(server->Port()) + ", timeout=120)\n"
      "p.user(\"" + TDovecot::kUser + "\"); p.pass_(\"" + TDovecot::kPassword + "\"); p.stat()\n"
      "r = p.retr(1)\n"
      "p.quit()\n"
      "assert r[2] > " + IntToStr(static_cast<int64_t>(kMailSize)) + "\n"
      "print(time.perf_counter() - t)\n";
  for (auto _ : state) state.SetIterationTime(PythonSeconds(program, state));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMailSize));
}

TSmtpSink* Sink(benchmark::State& state) {
  static std::unique_ptr<TSmtpSink> sink;
  static std::string whyNot;
  if (!sink && whyNot.empty()) {
    sink = std::make_unique<TSmtpSink>();
    if (!sink->Start(QN_BENCH_SOURCE_DIR "/tests/mail/smtp_sink.py")) {
      whyNot = "aiosmtpd: " + sink->WhyNot;
      sink.reset();
    }
  }
  if (!sink) state.SkipWithError(whyNot.c_str());
  return sink.get();
}

// The message the suite would send: a 20 MB plain text body, or the body
// given.
void FillMessage(TqmMessage& m, const std::string& body = BodyText()) {
  m.Sender.SetName("Ann");
  m.Sender.SetAddress("ann@example.org");
  m.Recipients.AddAddress("bob@example.org", "Bob");
  m.Subject = "big";
  m.Body.SetText(body);
}

// A small mail's body of about n octets: 60-character lines.
std::string SmallBody(int64_t n) {
  std::string body;
  while (static_cast<int64_t>(body.size()) + 62 <= n) body += std::string(60, 'w') + "\r\n";
  return body;
}

// One session sending message to the sink; its seconds.
double OurSend(TSmtpSink& sink, TqmMessage& m) {
  auto start = std::chrono::steady_clock::now();
  TqmSMTP smtp(nullptr);
  smtp.SetServer("127.0.0.1:" + IntToStr(sink.Port()));
  smtp.SetTimeOut(120);
  smtp.MailMessage = &m;
  smtp.Send();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// smtplib's program sending the file's bytes, timing its session.
std::string SmtplibProgram(TSmtpSink& sink, const std::string& file) {
  return "import smtplib, time\n"
         "data = open(\"" + file + "\", \"rb\").read()\n"
         "t = time.perf_counter()\n"
         "s = smtplib.SMTP(\"127.0.0.1\", " + IntToStr(sink.Port()) + ", timeout=120)\n"
         "s.sendmail(\"ann@example.org\", [\"bob@example.org\"], data)\n"
         "s.quit()\n"
         "print(time.perf_counter() - t)\n";
}

// Small mails (the argument: the body's octets): the session's fixed costs
// (the dialogue, the wait for the data to leave before the held end) show
// here, not the transfer.
void BM_SmtpSendSmall(benchmark::State& state) {
  Winsock().Load();
  TSmtpSink* sink = Sink(state);
  if (!sink) return;
  TqmMessage m(nullptr);
  FillMessage(m, SmallBody(state.range(0)));
  for (auto _ : state) state.SetIterationTime(OurSend(*sink, m));
}

void BM_SmtpSendSmall_Smtplib(benchmark::State& state) {
  TSmtpSink* sink = Sink(state);
  if (!sink) return;
  TqmMessage m(nullptr);
  FillMessage(m, SmallBody(state.range(0)));
  std::string file = sink->Folder() + "/python-small.eml";
  m.SaveToFile(file);
  const std::string program = SmtplibProgram(*sink, file);
  for (auto _ : state) state.SetIterationTime(PythonSeconds(program, state));
}

void BM_SmtpSend20MB(benchmark::State& state) {
  Winsock().Load();
  TSmtpSink* sink = Sink(state);
  if (!sink) return;
  TqmMessage m(nullptr);
  FillMessage(m);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    TqmSMTP smtp(nullptr);
    smtp.SetServer("127.0.0.1:" + IntToStr(sink->Port()));
    smtp.SetTimeOut(120);
    smtp.MailMessage = &m;
    smtp.Send();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMailSize));
}

void BM_SmtpSend20MB_Smtplib(benchmark::State& state) {
  TSmtpSink* sink = Sink(state);
  if (!sink) return;
  // The same text our client sends, written once beforehand.
  TqmMessage m(nullptr);
  FillMessage(m);
  std::string file = sink->Folder() + "/python-message.eml";
  m.SaveToFile(file);
  std::string program =
      "import smtplib, time\n"
      "data = open(\"" + file + "\", \"rb\").read()\n"
      "t = time.perf_counter()\n"
      "s = smtplib.SMTP(\"127.0.0.1\", " + IntToStr(sink->Port()) + ", timeout=120)\n"
      "s.sendmail(\"ann@example.org\", [\"bob@example.org\"], data)\n"
      "s.quit()\n"
      "print(time.perf_counter() - t)\n";
  for (auto _ : state) state.SetIterationTime(PythonSeconds(program, state));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMailSize));
}

}  // namespace

BENCHMARK(BM_PopRetr20MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PopRetr20MB_Poplib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SmtpSend20MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SmtpSend20MB_Smtplib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SmtpSendSmall)->Arg(200)->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SmtpSendSmall_Smtplib)->Arg(200)->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
