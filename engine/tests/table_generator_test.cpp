// The committed table data is exactly what the generator makes of the reference text. Runs when
// CALDER_REFERENCE_TEXT names the text; skipped otherwise (the text is not part of the sources).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TableGenerator, CommittedDataMatchesTheReferenceText) {
  const char* reference = std::getenv("CALDER_REFERENCE_TEXT");
  const char* source = std::getenv("CALDER_SOURCE_DIR");
  const char* binary = std::getenv("CALDER_BINARY_DIR");
  if (reference == nullptr) GTEST_SKIP() << "CALDER_REFERENCE_TEXT not set";
  // Both trees reach every folder test through ctest; a bare run of the program lacks them.
  ASSERT_NE(source, nullptr) << "CALDER_SOURCE_DIR not set";
  ASSERT_NE(binary, nullptr) << "CALDER_BINARY_DIR not set";
  const std::string out = std::string(binary) + "/TesselTableData.regenerated.h";
  const std::string command = "python3 '" + std::string(source) + "/tools/gen-tables/gen_tables.py' '" +
                              reference + "' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadAll(out), ReadAll(std::string(source) + "/model/TesselTableData.h"));
}

}  // namespace
