// Mail codecs and the message reader against their yardsticks, timed in the
// same run: coreutils base64 for base64, Python's binascii for
// quoted-printable, and Python's email package (parse plus decoding every
// part) for a 20 MB multipart mail. The yardsticks run as programs on a
// file; their times include starting them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "mail/codecs.h"
#include "mail/message.h"

namespace {

const size_t kSize = 64u << 20;

const std::string& Binary() {
  static const std::string data = [] {
    std::string d(kSize, '\0');
    std::mt19937 r(7);
    for (char& c : d) c = static_cast<char>(r());
    return d;
  }();
  return data;
}

const std::string& Text() {
  static const std::string data = [] {
    std::string d;
    std::mt19937 r(8);
    while (d.size() < kSize) {
      size_t len = r() % 120;
      for (size_t i = 0; i < len; ++i) d += static_cast<char>(r() % 9 == 0 ? 0xE9 : r() % 7 == 0 ? ' ' : 'a' + r() % 26);
      d += "\r\n";
    }
    return d;
  }();
  return data;
}

std::string File(const std::string& name, const std::string& bytes) {
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qnbench_" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Times a command (its output thrown away) as the benchmark's iteration.
void RunCommand(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system((command + " > /dev/null").c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// The data are made before the timed loops (making them is not timed).
void BM_Base64Encode(benchmark::State& state) {
  const std::string& data = Binary();
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(data));
}
void BM_Base64Encode_Coreutils(benchmark::State& state) { RunCommand(state, "base64 -w 0 " + File("bin", Binary())); }
void BM_Base64Decode(benchmark::State& state) {
  std::string text = Base64Encode(Binary());
  for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(text));
}
void BM_Base64Decode_Coreutils(benchmark::State& state) {
  RunCommand(state, "base64 -d " + File("b64", Base64Encode(Binary())));
}
void BM_QPEncode(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) benchmark::DoNotOptimize(QPEncodeText(text));
}
void BM_QPEncode_Python(benchmark::State& state) {
  RunCommand(state, "/usr/bin/python3 -c 'import binascii,sys; binascii.b2a_qp(open(sys.argv[1],\"rb\").read())' " +
                        File("text", Text()));
}
void BM_QPDecode(benchmark::State& state) {
  std::string qp = QPEncodeText(Text());
  for (auto _ : state) benchmark::DoNotOptimize(QPDecodeText(qp));
}
void BM_QPDecode_Python(benchmark::State& state) {
  RunCommand(state, "/usr/bin/python3 -c 'import binascii,sys; binascii.a2b_qp(open(sys.argv[1],\"rb\").read())' " +
                        File("qp", QPEncodeText(Text())));
}

std::string Multipart() {
  TqmMessage m(nullptr);
  m.Sender.SetAddress("a@x");
  m.Recipients.AddAddress("b@x", "");
  m.Body.SetText(Text().substr(0, 2u << 20));
  for (int i = 0; i < 3; ++i) {
    auto* item = new TqmAttItem;
    item->SetFileName("part" + std::to_string(i) + ".bin");
    item->Data().WriteBuffer(Binary().data() + i * (6u << 20), 6 << 20);
    m.Attachments.Add(item);
  }
  TStringStream out;
  m.SaveToStream(out);
  return out.DataString();
}

void BM_DecodeMultipart(benchmark::State& state) {
  std::string text = Multipart();
  for (auto _ : state) {
    TqmMessage m(nullptr);
    TStringStream in(text);
    m.LoadFromStream(in);
    benchmark::DoNotOptimize(m.Attachments.Count());
  }
}
void BM_DecodeMultipart_Python(benchmark::State& state) {
  RunCommand(state,
             "/usr/bin/python3 -c 'import email,sys\nm=email.message_from_bytes(open(sys.argv[1],\"rb\").read())\n"
             "for p in m.walk():\n  p.get_payload(decode=True)' " +
                 File("mail", Multipart()));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode_Coreutils)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_Coreutils)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPEncode_Python)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPDecode_Python)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMultipart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMultipart_Python)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
