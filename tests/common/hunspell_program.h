// The hunspell program as the spell checker's peer in tests and benchmarks:
// words go through its pipe interface ("hunspell -a", one word a line, each
// line led by "^" so that no word is taken for a command), and its answers
// are read back. Nothing of it is linked.
#ifndef QN_TESTS_COMMON_HUNSPELL_PROGRAM_H
#define QN_TESTS_COMMON_HUNSPELL_PROGRAM_H

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hunspell_program {

// What hunspell answered for one word.
struct Answer {
  bool known = false;
  std::vector<std::string> proposals;  // UTF-8, best first
};

// Whether the program and its dictionary (e.g. "en_US") are installed.
inline bool Installed(const std::string& dictionary) {
  return std::system("command -v hunspell >/dev/null 2>&1") == 0 &&
         std::ifstream("/usr/share/hunspell/" + dictionary + ".dic").good();
}

// Runs hunspell -a -d dictionary over words (UTF-8, no line breaks), with
// its files in folder. One answer per word; false when the program failed
// or answered for fewer words (its error output then in *error). *seconds
// gets the run's wall time, start-up and dictionary loading included.
inline bool Run(const std::vector<std::string>& words, const std::string& dictionary, const std::string& folder,
                std::vector<Answer>* answers, std::string* error, double* seconds = nullptr) {
  const std::string in = folder + "/hunspell-in.txt", out = folder + "/hunspell-out.txt",
                    err = folder + "/hunspell-err.txt";
  {
    std::ofstream file(in, std::ios::binary | std::ios::trunc);
    for (const std::string& w : words) file << '^' << w << '\n';
  }
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(("hunspell -a -d '" + dictionary + "' < '" + in + "' > '" + out + "' 2> '" + err + "'").c_str());
  if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto slurp = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  answers->clear();
  std::istringstream lines(slurp(out));
  std::string line;
  std::getline(lines, line);  // the banner
  // Each input line gets one answer line per token it holds, then an empty
  // line. A word is known when no token of it is flagged; the proposals are
  // those for its first flagged token.
  Answer answer;
  answer.known = true;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      answers->push_back(std::move(answer));
      answer = Answer();
      answer.known = true;
      continue;
    }
    if (line[0] != '&' && line[0] != '#') continue;
    if (!answer.known) continue;
    answer.known = false;
    if (line[0] == '&') {
      // "& token count offset: first, second, ..."
      std::string list = line.substr(line.find(": ") + 2);
      for (size_t at = 0;;) {
        size_t comma = list.find(", ", at);
        answer.proposals.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 2;
      }
    }
  }
  if (rc != 0 || answers->size() != words.size()) {
    if (error)
      *error = "hunspell exited with " + std::to_string(rc) + " after " + std::to_string(answers->size()) + " of " +
               std::to_string(words.size()) + " answers: " + slurp(err);
    return false;
  }
  return true;
}

// Runs hunspell -l -d dictionary over words (a lookup without proposals):
// *unknown gets the words it does not know, in order. false when the
// program failed (its error output then in *error).
inline bool RunLookup(const std::vector<std::string>& words, const std::string& dictionary, const std::string& folder,
                      std::vector<std::string>* unknown, std::string* error, double* seconds = nullptr) {
  const std::string in = folder + "/hunspell-in.txt", out = folder + "/hunspell-out.txt",
                    err = folder + "/hunspell-err.txt";
  {
    std::ofstream file(in, std::ios::binary | std::ios::trunc);
    for (const std::string& w : words) file << w << '\n';
  }
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(("hunspell -l -d '" + dictionary + "' < '" + in + "' > '" + out + "' 2> '" + err + "'").c_str());
  if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream result(out, std::ios::binary);
  unknown->clear();
  for (std::string line; std::getline(result, line);) unknown->push_back(line);
  if (rc != 0) {
    std::ifstream messages(err, std::ios::binary);
    if (error)
      *error = "hunspell exited with " + std::to_string(rc) + ": " +
               std::string(std::istreambuf_iterator<char>(messages), {});
    return false;
  }
  return true;
}

}  // namespace hunspell_program

#endif  // QN_TESTS_COMMON_HUNSPELL_PROGRAM_H
