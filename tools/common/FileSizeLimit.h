#pragma once
// Programs that write files call this first: a write past the process's file size limit
// (`ulimit -f`) then fails with EFBIG, which the program reports as "file too large", instead of
// the system ending the program with SIGXFSZ and no word.

#include <csignal>

namespace calder::tools {

inline void FailWritesPastFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace calder::tools
