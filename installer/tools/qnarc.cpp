// qnarc: the install archive from the command line.
//
//   qnarc add [-a] [-0|-1|-6|-9] ARCHIVE FILE...   new archive (-a: append)
//   qnarc list [-o OFFSET] ARCHIVE                  one member a line
//   qnarc extract [-o OFFSET] ARCHIVE DIR [NAME...] every member, or those named
//                                                   (of two with one stored name,
//                                                   the later), each into DIR by
//                                                   its name alone: the folders
//                                                   stored with it are not made
//                                                   ("./a/b/c.txt" lands as
//                                                   DIR/c.txt), and a second
//                                                   member of that name is
//                                                   refused, naming both
//   qnarc split ARCHIVE DIR NAME                    volumes NAME, .2, .3 ... in DIR
//                                                   ("a:" is drive a:); asks on
//                                                   the terminal for each new disk
//                                                   of drive a: (elsewhere NAME
//                                                   holds it all)
//   qnarc trailer FILE                              the self-extractor's trailer
//   qnarc selfextract SETUP.EXE SETUP.1 [FILES.1]   appends both and the trailer
//
// Errors go to standard error, each line after "qnarc: "; the exit status
// is then 1. An extraction writes every member it can and names each one
// it could not.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "installer/distribution.h"
#include "installer/qi_compress.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/os/replace_file.h"

namespace {

[[noreturn]] void Usage() {
  throw Exception(
      "usage: qnarc add [-a] [-0|-1|-6|-9] ARCHIVE FILE... | list [-o OFFSET] ARCHIVE | "
      "extract [-o OFFSET] ARCHIVE DIR [NAME...] | split ARCHIVE DIR NAME | trailer FILE | "
      "selfextract SETUP.EXE SETUP.1 [FILES.1]\n"
      "extract places each member in DIR by its name alone, without the folders stored with it "
      "(./Documents/q1/budget.csv is extracted as DIR/budget.csv), and refuses a second member of the same name, "
      "naming both");
}

int64_t Number(const std::string& text) {
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0) throw Exception("not a number: " + text);
  return v;
}

int Run(std::vector<std::string> args) {
  if (args.empty()) Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  bool append = false;
  int64_t offset = 0;
  TCompressionLevel level = colMax;
  while (!args.empty() && args[0].size() >= 2 && args[0][0] == '-') {
    const std::string o = args[0];
    args.erase(args.begin());
    if (o == "-a") append = true;
    else if (o == "-0") level = colNone;
    else if (o == "-1") level = colFastest;
    else if (o == "-6") level = colDefault;
    else if (o == "-9") level = colMax;
    else if (o == "-o" && !args.empty()) {
      offset = Number(args[0]);
      args.erase(args.begin());
    } else Usage();
  }
  TQiCompress archive(nullptr);
  archive.CompressionLevel = level;
  if (command == "add" && args.size() >= 2) {
    archive.SetCompressedFile(args[0]);
    // The component's file list ends a name at its first ";": such a name
    // would add another file, or none.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i].find(';') != std::string::npos)
        throw Exception("Cannot add the file " + args[i] + ": a name holding ';' cannot be added");
      archive.FilesToProcess().Add(args[i]);
    }
    archive.Add(append, 0);
  } else if (command == "list" && args.size() == 1) {
    archive.SetCompressedFile(args[0]);
    archive.Offset = offset;
    for (int i = 0; i < archive.Count(); ++i) {
      const TFileHeaderData& d = archive.Headers().Items(i).Data;
      std::cout << PrintableMemberName(FileNameToUtf8(d.Path)) << "\t" << d.Size << "\t" << d.CompressedSize << "\t" << d.Version
                << "\n";
    }
  } else if (command == "extract" && args.size() >= 2) {
    archive.SetCompressedFile(args[0]);
    archive.Offset = offset;
    archive.ExtractDirectory = args[1];
    // Without names every member, by its place: names alone could not tell
    // two members of one stored name apart.
    if (args.size() == 2) {
      archive.ExtractAll();
    } else {
      for (size_t i = 2; i < args.size(); ++i) archive.FilesToProcess().Add(args[i]);
      archive.Extract();
    }
  } else if (command == "split" && args.size() == 3) {
    archive.SetCompressedFile(args[0]);
    archive.OnNewDisk = [](TQiCompress*, int disk, std::string&) {
      std::cerr << "Please insert disk " << disk << " and press Enter (end of input cancels): " << std::flush;
      std::string line;
      if (!std::getline(std::cin, line)) throw Exception("Aborted by user");
    };
    archive.Split(args[1], args[2]);
  } else if (command == "trailer" && args.size() == 1) {
    TSelfExtractorTrailer t = ReadTrailer(args[0]);
    std::cout << "setup.1 " << t.Setup1Start << ".." << t.Setup1Last << "\nfiles.1 " << t.Files1Start << ".."
              << t.Files1Last << "\n";
  } else if (command == "selfextract" && (args.size() == 2 || args.size() == 3)) {
    WriteSelfExtractor(args[0], args[1], args.size() == 3 ? args[2] : "");
  } else {
    Usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(FileNameFromUtf8(argv[i]));
  // What was taken back of a change a kill cut short, once, as a line of
  // its own (the names in it are the system's bytes).
  SetCutChangeTeller([](const std::string& text) { std::cerr << "qnarc: " << text << "\n"; });
  try {
    return Run(args);
  } catch (const Exception& e) {
    // One line each: an extraction names every file it did not write.
    std::string message = FileNameToUtf8(e.Message());
    for (size_t start = 0, end; start <= message.size(); start = end + 1) {
      end = std::min(message.find('\n', start), message.size());
      std::cerr << "qnarc: " << message.substr(start, end - start) << "\n";
    }
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "qnarc: " << kOutOfMemoryText << "\n";
    return 1;
  }
}
