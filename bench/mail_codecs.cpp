// Mail codecs and the message reader against their yardsticks, timed in the
// same run: coreutils base64 for base64 (a 64 MB file to 76-letter lines
// and back), Python's binascii for quoted-printable, and Python's email
// package (parse plus decoding every part) for a 20 MB multipart mail. The yardsticks run as programs on a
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

// Measures in-process mail codecs and message parsing beside external programs doing the matching
// work. Binary(), Text() and Wrapped() make their data once and keep it, and File() puts bytes on
// disk for whichever side needs a path. Stream() drives the base64 coders block by block, while
// RunCommand() times a whole child process. Quoted-printable and multipart runs of our own work on
// strings in memory.
const size_t kSize = 64u << 20;

// Filled from a fixed seed, so runs see the same bytes; the reference stays valid until the
// program's static objects are destroyed.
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
    // Whole lines are added until the size is reached, so the text may exceed kSize by up to 120
    // bytes.
    while (d.size() < kSize) {
      // Lengths run from 0 to 119, giving empty lines as well as lines longer than 76 characters.
      size_t len = r() % 120;
      // Draws are made as needed: 18 gives 0xE9 at once; 10 then 14 gives a space; 10, 15, 27
      // gives 'b'.
      for (size_t i = 0; i < len; ++i) d += static_cast<char>(r() % 9 == 0 ? 0xE9 : r() % 7 == 0 ? ' ' : 'a' + r() % 26);
      d += "\r\n";
    }
    return d;
  }();
  return data;
}

// The stream is a temporary, closed at the end of its statement, so the bytes are written out
// before a caller opens the path. The same name overwrites the earlier file.
std::string File(const std::string& name, const std::string& bytes) {
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qnbench_" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Times a command (its output thrown away) as the benchmark's iteration.
void RunCommand(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // system() waits for the shell to finish, so the time covers the whole command. A non-zero
    // status marks the benchmark as failed.
    if (std::system((command + " > /dev/null").c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// Both sides stream a file through a 64 KB block to /dev/null; ours uses
// the mail form's line breaking (76 letters a line, here ended by LF as
// coreutils ends them). The data are made before the timed loops.
template <typename Code>
void Stream(benchmark::State& state, const std::string& path, Code code) {
  std::string block(65536, '\0'), out;
  for (auto _ : state) {
    FILE* in = std::fopen(path.c_str(), "rb");
    FILE* sink = std::fopen("/dev/null", "wb");
    size_t n;
    // The last block may be short, so n and not the block's size bounds the view. Since n is above
    // 0 here, code never gets an empty view from this loop.
    while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
      out.clear();
      code(std::string_view(block.data(), n), out);
      std::fwrite(out.data(), 1, out.size(), sink);
    }
    out.clear();
    // The empty view is the signal on which the callers' lambdas call Finish; what that yields
    // still has to be written.
    code(std::string_view(), out);  // the end
    std::fwrite(out.data(), 1, out.size(), sink);
    std::fclose(in);
    std::fclose(sink);
  }
  // Counts binary bytes in both directions. When decoding, the file read is larger: about 90.7
  // million characters for 67,108,864 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

const std::string& Wrapped() {
  static const std::string text = [] {
    std::string t;
    TBase64Encoder encoder(76, "\n");
    // The size leaves one byte over after groups of three, so the text is complete only once
    // Finish has written the padded last group.
    encoder.Add(Binary(), t);
    encoder.Finish(t);
    return t;
  }();
  return text;
}

void BM_Base64Encode(benchmark::State& state) {
  // One encoder serves all iterations; each pass ends with Finish before the next begins.
  TBase64Encoder encoder(76, "\n");
  Stream(state, File("bin", Binary()), [&](std::string_view bytes, std::string& out) {
    if (bytes.empty()) encoder.Finish(out);
    else encoder.Add(bytes, out);
  });
}
void BM_Base64Encode_Coreutils(benchmark::State& state) { RunCommand(state, "base64 " + File("bin", Binary())); }
void BM_Base64Decode(benchmark::State& state) {
  TBase64Decoder decoder;
  Stream(state, File("b64", Wrapped()), [&](std::string_view text, std::string& out) {
    if (text.empty()) decoder.Finish(out);
    else decoder.Add(text, out);
  });
}
void BM_Base64Decode_Coreutils(benchmark::State& state) { RunCommand(state, "base64 -d " + File("b64", Wrapped())); }
void BM_QPEncode(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) benchmark::DoNotOptimize(QPEncodeText(text));
}
void BM_QPEncode_Python(benchmark::State& state) {
  RunCommand(state, "/usr/bin/python3 -c 'import binascii,sys; binascii.b2a_qp(open(sys.argv[1],\"rb\").read())' " +
                        File("text", Text()));
}
void BM_QPDecode(benchmark::State& state) {
  // Encoded before the loop, so that only decoding is timed.
  std::string qp = QPEncodeText(Text());
  for (auto _ : state) benchmark::DoNotOptimize(QPDecodeText(qp));
}
void BM_QPDecode_Python(benchmark::State& state) {
  RunCommand(state, "/usr/bin/python3 -c 'import binascii,sys; binascii.a2b_qp(open(sys.argv[1],\"rb\").read())' " +
                        File("qp", QPEncodeText(Text())));
}

// Builds a mail of 2 MB text and three 6 MB attachments, 20 MB before encoding.
std::string Multipart() {
  TqmMessage m(nullptr);
  m.Sender.SetAddress("a@x");
  m.Recipients.AddAddress("b@x", "");
  m.Body.SetText(Text().substr(0, 2u << 20));
  for (int i = 0; i < 3; ++i) {
    auto* item = new TqmAttItem;
    item->SetFileName("part" + std::to_string(i) + ".bin");
    // The slices start at 0, 6 and 12 MB and end at 18 MB, well inside Binary().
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
    // A fresh message per iteration keeps attachments from piling up; making it and the input
    // stream is part of the time.
    TqmMessage m(nullptr);
    TStringStream in(text);
    m.LoadFromStream(in);
    benchmark::DoNotOptimize(m.Attachments.Count());
  }
}
// The \n escapes become real line breaks inside the shell's single quotes, which Python needs for
// the indented loop body.
void BM_DecodeMultipart_Python(benchmark::State& state) {
  RunCommand(state,
             "/usr/bin/python3 -c 'import email,sys\nm=email.message_from_bytes(open(sys.argv[1],\"rb\").read())\n"
             "for p in m.walk():\n  p.get_payload(decode=True)' " +
                 File("mail", Multipart()));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
// The work happens in a child process, whose processor time is not counted as this program's;
// manual time reports the measured wall time instead.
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
