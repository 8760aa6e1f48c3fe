#pragma once
// Helpers of the tests that run calder-nova: shell quoting and whole-file reads.

#include <fstream>
#include <sstream>
#include <string>

namespace nova_test {

// A shell word holding s (s holds no single quote).
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The whole file as text (empty when it cannot be read).
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace nova_test
