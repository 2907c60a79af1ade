// efax, the independent Class 1/2 fax program, as a test peer: started in a
// folder with its own arguments on one of the test modem's lines, its
// messages kept in a log there, stopped by its process id.
#ifndef QN_TESTS_FAX_EFAX_PEER_H
#define QN_TESTS_FAX_EFAX_PEER_H

#include <string>
#include <sys/types.h>
#include <vector>

class TEfaxPeer {
 public:
  // True when efax and efix are installed; otherwise why not.
  static bool Available(std::string& why);

  TEfaxPeer() = default;
  ~TEfaxPeer();
  TEfaxPeer(const TEfaxPeer&) = delete;
  TEfaxPeer& operator=(const TEfaxPeer&) = delete;

  // Runs "efax <args>" in folder, its output to folder/efax.log.
  bool Start(const std::vector<std::string>& args, const std::string& folder);
  // Waits for efax to end: its exit status, or -1 when it still runs after
  // timeoutMs.
  int Wait(int timeoutMs);
  // Ends it (SIGTERM, then SIGKILL) when it still runs.
  void Stop();
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  std::string log_;
};

#endif  // QN_TESTS_FAX_EFAX_PEER_H
