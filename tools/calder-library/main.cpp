// calder-library: the library index from the command line. Indexes folders of bank files, lists
// the indexed roots and the categories, and searches presets, samples and banks.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CalderPaths.h"
#include "hub/TesselLibIndex.h"
#include "model/TesselConfig.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "tools/common/FileSizeLimit.h"

namespace {

using calder::platform::PathFromWide;
using calder::platform::PathToWide;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

// One text serves both ways out: --help prints it to standard output with status 0, while Usage()
// prints it to standard error with status 2.
constexpr const char* kUsage =
    "usage: calder-library [--db FILE] index FOLDER...\n"
    "       calder-library [--db FILE] query [--type bank|preset|sample] [--category TEXT]\n"
    "                                        [--name TEXT] [--limit N]\n"
    "       calder-library [--db FILE] roots | categories | clear\n"
    "       calder-library --help | --version\n"
    "  index walks each folder (hidden folders and links to folders are passed over) and writes one\n"
    "  row per bank file, preset and sample into the index, replacing what the folder had there;\n"
    "  query prints the matching rows (type, name, category, path, object number, sample bytes)\n"
    "  separated by tabs, TEXT matching anywhere in the name or category ('%' and '_' are\n"
    "  wildcards); a tab, line break or backslash inside a value is written \\t, \\n, \\r or \\\\,\n"
    "  and paths are written byte for byte as the file system names them; roots and categories\n"
    "  list what the index holds; clear empties it. The index is\n"
    "  $XDG_DATA_HOME/calder/Library.db (~/.local/share/calder/) unless --db names another file.\n"
    "  A database that cannot be used (not a database, damaged, another program's, read-only,\n"
    "  locked, unreadable) is named with the cause, and the command ends with status 1.\n";

// Returns 2 for a wrong command line, which keeps it apart from the 1 that Fail() returns, so a
// script can tell a mistyped call from an index that failed.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The first four words are the ones Run() accepts after --type, so the first column of a printed
// row can be passed back as a filter; "other" cannot.
const char* TypeName(int32_t type) {
  switch (type) {
    case kLibTypeNativeBank: return "bank";
    case kLibTypeLegacyBank: return "legacy-bank";
    case kLibTypePreset: return "preset";
    case kLibTypeSample: return "sample";
    default: return "other";
  }
}

// Returns the exit status so that callers can report and leave in one statement. The index's own
// text is preferred; the number is printed only when that text is empty. The index must still
// exist here, so this has to run before DeleteLibraryIndex().
int Fail(VTesselLibIndex& index, const std::string& what, int32_t code) {
  const std::u16string why = index.GetFailureText();
  if (why.empty())
    std::fprintf(stderr, "calder-library: %s failed (%d)\n", what.c_str(), code);
  else
    std::fprintf(stderr, "calder-library: %s failed: %s\n", what.c_str(), PathFromWide(why).c_str());
  return 1;
}

// A value of a query row on one line: tabs, line breaks and backslashes escaped.
std::string Field(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // The backslash has to be escaped too, or the output could not be undone: a real tab prints
      // as \t, while a backslash followed by the letter t prints as \\t.
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Handles the folders one after another, each update finishing before the next starts. The first
// failure ends the command, so later folders are not tried, though those already reported stay
// reported.
int Index(VTesselLibIndex& index, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::error_code ec;
    // With the error code passed in, a missing folder gives false here instead of throwing.
    if (!std::filesystem::is_directory(folder, ec)) {
      std::fprintf(stderr, "calder-library: %s is not a folder\n", folder.c_str());
      return 1;
    }
    // Makes the root independent of the current directory: "a/../b" given in /home becomes
    // "/home/b". The normalising works on the text alone and does not resolve links.
    const std::string root = std::filesystem::absolute(folder, ec).lexically_normal().string();
    if (const int32_t s = index.StartUpdate(PathToWide(root)); s != 0) return Fail(index, "starting the update", s);
    int32_t state = kLibUpdateRunning;
    // StartUpdate() does not report the outcome of the indexing, so the state is polled every 20
    // ms until it leaves running. It starts as running so that the status is read at least once.
    while (state == kLibUpdateRunning) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (const int32_t s = index.GetStatus(&state, nullptr); s != 0) return Fail(index, "reading the status", s);
    }
    index.StopUpdate();
    // Any end state but idle counts as a failure. The code passed here is only the fallback number
    // Fail() prints when the index has no text.
    if (state != kLibUpdateIdle) return Fail(index, "indexing " + root, kLibIndexOdbcFailure);
    std::printf("indexed %s\n", root.c_str());
  }
  return 0;
}

// Prints rows batch by batch as the search delivers them. A negative limit means no limit; 0
// prints nothing and never asks for results, but the query is still created and deleted.
int Query(VTesselLibIndex& index, int32_t type, const std::string& category, const std::string& name, long limit) {
  VTesselLibIndex::CQuery* query = nullptr;
  if (const int32_t s = index.CreateQuery(type, Utf8ToWide(category), Utf8ToWide(name), &query); s != 0)
    return Fail(index, "the query", s);
  long printed = 0;
  bool done = false;
  int32_t failure = 0;
  while (!done && failure == 0 && (limit < 0 || printed < limit)) {
    LibraryIndexRows rows;
    failure = index.GetResults(query, rows, &done);
    // The batch is printed before done and failure are looked at, so rows that arrive together
    // with either one are not lost.
    for (const auto& row : rows) {
      // A batch can hold more rows than are still wanted: with a limit of 5 and batches of 3, the
      // second batch stops after two rows, and the loop condition then ends the search.
      if (limit >= 0 && printed >= limit) break;
      std::printf("%s\t%s\t%s\t%s\t%d\t%d\n", TypeName(row->Type), Field(WideToUtf8(row->Name)).c_str(),
                  Field(WideToUtf8(row->Category)).c_str(), Field(PathFromWide(row->Path)).c_str(), row->ObjectId,
                  row->ObjectSize);
      ++printed;
    }
    // An empty batch without done means the search is still working; the pause keeps this loop
    // from spinning.
    if (rows.empty() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  index.DeleteQuery(query);  // stops a search that is still running
  return failure != 0 ? Fail(index, "the query", failure) : 0;
}

int List(VTesselLibIndex& index, bool roots) {
  std::vector<std::u16string> lines;
  int32_t s = roots ? index.GetRoots(&lines) : index.GetCategories(&lines);
  // The roots table is a page or two: the entries it stands for are read as well (their
  // categories), so an index damaged there is told here as the query tells it.
  if (std::vector<std::u16string> categories; s == 0 && roots) s = index.GetCategories(&categories);
  // Checked before the first line is printed, so a failed listing writes nothing to standard
  // output.
  if (s != 0) return Fail(index, roots ? "listing the roots" : "listing the categories", s);
  for (const std::u16string& line : lines) std::printf("%s\n", roots ? PathFromWide(line).c_str() : WideToUtf8(line).c_str());
  return 0;
}

// Expects args to be non-empty with a command main() has already recognised in front.
int Run(VTesselLibIndex& index, const std::vector<std::string>& args) {
  const std::string& command = args[0];
  if (command == "index" && args.size() >= 2) return Index(index, {args.begin() + 1, args.end()});
  if (command == "roots" && args.size() == 1) return List(index, true);
  if (command == "categories" && args.size() == 1) return List(index, false);
  if (command == "clear" && args.size() == 1) {
    if (const int32_t s = index.ClearIndex(); s != 0) return Fail(index, "clearing the index", s);
    return 0;
  }
  // A known command with the wrong number of arguments, such as "index" without a folder or
  // "roots" with an extra word, also falls through to here.
  if (command != "query") return Usage();
  int32_t type = kLibTypeAny;
  std::string category, name;
  long limit = -1;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Options come in pairs, and the loop steps over both. In "query --name x --limit", i is 3 of
    // 4 at the last word, so the missing value is caught before it is read. A repeated option
    // keeps its last value.
    if (i + 1 >= args.size()) return Usage();
    const std::string& option = args[i];
    const std::string& value = args[++i];
    if (option == "--type") {
      if (value == "bank") type = kLibTypeNativeBank;
      else if (value == "legacy-bank") type = kLibTypeLegacyBank;
      else if (value == "preset") type = kLibTypePreset;
      else if (value == "sample") type = kLibTypeSample;
      else return Usage();
    } else if (option == "--category") {
      category = value;
    } else if (option == "--name") {
      name = value;
    } else if (option == "--limit") {
      char* end = nullptr;
      limit = std::strtol(value.c_str(), &end, 10);
      // Refuses a value without digits, one with trailing characters such as "5x", and negatives,
      // which leaves -1 to mean that no limit was given.
      if (end == value.c_str() || *end != '\0' || limit < 0) return Usage();
    } else {
      return Usage();
    }
  }
  return Query(index, type, category, name, limit);
}

}  // namespace

int main(int argc, char** argv) {
  calder::tools::FailWritesPastFileSizeLimit();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("calder-library %s\n", CALDER_VERSION);
    return 0;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::u16string database = DefaultLibraryIndexPath();
  // Recognised only in front of the command; both words are then removed so that args[0] is the
  // command.
  if (args.size() >= 2 && args[0] == "--db") {
    database = PathToWide(std::filesystem::absolute(args[1]).string());
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  // A command it does not know is named before anything is opened (no index is made for it).
  const std::string& command = args[0];
  if (command != "index" && command != "query" && command != "roots" && command != "categories" &&
      command != "clear") {
    // Reached when --db is the only argument, since the test above needs two before it takes the
    // option.
    if (command == "--db")
      std::fputs("calder-library: --db needs a FILE\n", stderr);
    else
      std::fprintf(stderr, "calder-library: unknown %s: %s\n", command[0] == '-' ? "option" : "command",
                   command.c_str());
    return Usage();
  }
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  if (const int32_t s = CreateLibraryIndex(database); s != 0) {
    std::fprintf(stderr, "calder-library: opening the index %s failed (%d)\n", PathFromWide(database).c_str(), s);
    return 1;
  }
  // The status is kept until the index is deleted, because Run() and its failure messages still
  // use the index.
  const int result = Run(*gTesselLibIndex, args);
  DeleteLibraryIndex();
  return result;
}
