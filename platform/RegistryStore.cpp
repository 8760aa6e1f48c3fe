/*
 * Keeps a tree of keys and typed values for each root in a text file of its own. Each key or value
 * operation ends up in WithTree, which takes the process mutex and the file lock, loads and parses
 * the file, runs a lambda on the tree and writes the whole file back if the lambda changed it. No
 * tree stays in memory between calls, so changes by another process are seen at the next one.
 * Lookups go by normalized, folded names. The string and dword helpers at the end are built on the
 * plain query and set calls.
 */
#include "platform/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/PlatformText.h"

namespace calder::platform {
namespace {

struct Value {
  std::u16string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

// The map keys are folded for lookup; the path and the value names inside keep the spelling that
// enumeration gives back.
struct Key {
  std::u16string path;                  // as created
  std::map<std::u16string, Value> values;  // by folded name
};

// The whole tree of one root, keyed by the folded path ("" is the root).
using Tree = std::map<std::u16string, Key>;

// Held over a whole load, change and store to keep the threads of this process apart; FileLock
// does the same between processes.
std::mutex gStoreMutex;

// Folds ASCII letters only, unlike FoldWide, so names that differ in the case of an accented
// letter stay different. Folded names are not stored but worked out again on load: a wider folding
// would merge such entries of existing files.
std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Backslash-separated, no empty components, no leading or trailing separator.
std::u16string Normalize(const std::u16string& path) {
  std::u16string out;
  std::u16string part;
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out += u'\\';
    out += part;
    part.clear();
  };
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/')
      flush();
    else
      part += c;
  }
  flush();
  return out;
}

// A one-part path has the root, the empty path, as its parent, and so has the root itself: a loop
// that climbs must stop on empty.
std::u16string Parent(const std::u16string& normalized) {
  const std::size_t at = normalized.rfind(u'\\');
  return at == std::u16string::npos ? std::u16string() : normalized.substr(0, at);
}

std::u16string Leaf(const std::u16string& normalized) {
  const std::size_t at = normalized.rfind(u'\\');
  return at == std::u16string::npos ? normalized : normalized.substr(at + 1);
}

const char* RootFileName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return "classes-root.txt";
    case RegistryRoot::CurrentUser: return "current-user.txt";
    case RegistryRoot::LocalMachine: return "local-machine.txt";
    case RegistryRoot::Users: return "users.txt";
  }
  return "unknown.txt";
}

// ---- text form ------------------------------------------------------------------------------

void AppendQuoted(std::string& out, const std::string& utf8) {
  // Escaping line breaks is what lets Parse cut the text at each newline before it looks at
  // quotes.
  out += '"';
  for (char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  out += '"';
}

// Reads a quoted string at `at`; false on a malformed one.
bool ReadQuoted(const std::string& line, std::size_t& at, std::string& out) {
  while (at < line.size() && line[at] == ' ') ++at;
  // On success the position is just past the closing quote, ready for the next word; on failure it
  // is wherever reading stopped, so callers drop the line.
  if (at >= line.size() || line[at] != '"') return false;
  ++at;
  out.clear();
  while (at < line.size() && line[at] != '"') {
    char c = line[at++];
    if (c == '\\' && at < line.size()) {
      const char e = line[at++];
      // An unknown escape stands for its own character, which is also how the quote and the
      // backslash come back.
      c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '0' ? '\0' : e;
    }
    out += c;
  }
  if (at >= line.size()) return false;
  ++at;
  return true;
}

std::string ReadWord(const std::string& line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

// Decides whether the quoted form can carry the value. A string without its terminator, or with an
// odd number of bytes, goes out as hex instead, because reading the quoted form adds a terminator
// and would change the bytes.
bool IsCleanString(const Value& v) {
  if (v.type != kRegSz && v.type != kRegExpandSz) return false;
  const std::size_t n = v.data.size();
  return n >= 2 && n % 2 == 0 && v.data[n - 1] == 0 && v.data[n - 2] == 0;
}

std::u16string DataToText(const std::vector<uint8_t>& data) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return text;
}

// Adds the terminator itself, so callers pass text without one: ab becomes 61 00 62 00 00 00.
std::vector<uint8_t> TextToData(const std::u16string& text) {
  std::vector<uint8_t> data;
  data.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

std::string Serialize(const Tree& tree) {
  static const char* hex = "0123456789abcdef";
  std::string out = "calder-registry 1\n";
  for (const auto& [folded, key] : tree) {
    out += "key ";
    AppendQuoted(out, WideToUtf8(key.path));
    out += '\n';
    for (const auto& [vfold, value] : key.values) {
      out += "  ";
      AppendQuoted(out, WideToUtf8(value.name));
      if (IsCleanString(value)) {
        out += value.type == kRegSz ? " sz " : " expand-sz ";
        std::u16string text = DataToText(value.data);
        // Takes off the one terminator that TextToData adds on reading; further zero units stay in
        // the text and are escaped. There is always one to take, as IsCleanString asks for two
        // bytes.
        text.pop_back();
        AppendQuoted(out, WideToUtf8(text));
      } else if (value.type == kRegDword && value.data.size() == 4) {
        char word[16];
        // Low byte first: 2a 00 00 00 is written as 0000002a. The last byte is widened before its
        // shift, which could pass the range of int.
        const uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                           (static_cast<uint32_t>(value.data[3]) << 24);
        std::snprintf(word, sizeof word, "%08x", v);
        out += " dword ";
        out += word;
      } else {
        // Example: type 3 with bytes 0a ff gives hex(3) 0aff. A dword whose size is not 4 also
        // comes here, so its type and bytes survive.
        out += " hex(" + std::to_string(value.type) + ") ";
        for (uint8_t b : value.data) {
          out += hex[b >> 4];
          out += hex[b & 15];
        }
        if (value.data.empty()) out += '-';
      }
      out += '\n';
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lines that do not parse are skipped; the rest of the store stays usable.
Tree Parse(const std::string& text) {
  Tree tree;
  // The root exists even for an empty text, so a lookup of the empty path succeeds.
  tree[u""].path = u"";
  Key* current = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::size_t at = 0;
    std::string word;
    if (line.rfind("key ", 0) == 0) {
      at = 4;
      if (!ReadQuoted(line, at, word)) {
        // Otherwise the values under an unreadable key line would be added to the key before it.
        current = nullptr;
        continue;
      }
      const std::u16string path = Normalize(Utf8ToWide(word));
      // Make the key and every key above it.
      std::u16string walk = path;
      // Climbs to the root, so that a key whose parents have no line of their own still gets them.
      // A key already there keeps its first spelling.
      while (true) {
        Key& k = tree[Fold(walk)];
        if (k.path.empty()) k.path = walk;
        if (walk.empty()) break;
        walk = Parent(walk);
      }
      // Stays valid while more keys are added, since std::map does not move its nodes.
      current = &tree[Fold(path)];
    } else if (line.rfind("  \"", 0) == 0 && current) {
      at = 2;
      std::string name;
      if (!ReadQuoted(line, at, name)) continue;
      Value value;
      value.name = Utf8ToWide(name);
      const std::string kind = ReadWord(line, at);
      if (kind == "sz" || kind == "expand-sz") {
        if (!ReadQuoted(line, at, word)) continue;
        value.type = kind == "sz" ? kRegSz : kRegExpandSz;
        value.data = TextToData(Utf8ToWide(word));
      } else if (kind == "dword") {
        const std::string digits = ReadWord(line, at);
        char* endp = nullptr;
        const unsigned long v = std::strtoul(digits.c_str(), &endp, 16);
        // No digits, or text left over after them, drops the line.
        if (digits.empty() || *endp != 0) continue;
        value.type = kRegDword;
        for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<uint8_t>(v >> (8 * i)));
      } else if (kind.rfind("hex(", 0) == 0 && kind.back() == ')') {
        value.type = static_cast<uint32_t>(std::strtoul(kind.c_str() + 4, nullptr, 10));
        const std::string digits = ReadWord(line, at);
        if (digits != "-") {
          if (digits.size() % 2 != 0) continue;
          bool ok = true;
          for (std::size_t i = 0; i < digits.size(); i += 2) {
            const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
            // The loop goes on after a bad digit, but the whole value is dropped below.
            if (hi < 0 || lo < 0) ok = false;
            value.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
          }
          if (!ok) continue;
        }
      } else {
        continue;
      }
      // The name is folded before the assignment empties value, as std::move alone moves nothing.
      // Of two lines with the same folded name the later one wins.
      current->values[Fold(value.name)] = std::move(value);
    }
  }
  return tree;
}

// ---- files ----------------------------------------------------------------------------------

bool MakeFolders(const std::string& folder) {
  // For /a/b this makes /a and then /a/b; the empty part before the first slash is skipped. A
  // folder already there is no error, so this can run before each change.
  std::string walk;
  std::size_t at = 0;
  while (at <= folder.size()) {
    const std::size_t next = folder.find('/', at);
    const std::size_t end = next == std::string::npos ? folder.size() : next;
    walk = folder.substr(0, end);
    if (!walk.empty() && mkdir(walk.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return true;
}

// Holds the store's advisory lock (shared for reading, exclusive for changing) for a scope.
class FileLock {
 public:
  FileLock(const std::string& folder, bool exclusive) {
    // The lock has a file of its own because Store replaces the data file by rename: a lock on the
    // data file would stay with the old one and not hold back a process that opens the new one.
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  }
  ~FileLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

int32_t Load(RegistryRoot root, Tree& tree) {
  const std::string file = RegistryFile(root);
  FILE* f = std::fopen(file.c_str(), "re");
  if (!f) {
    tree.clear();
    tree[u""].path = u"";
    return errno == ENOENT ? kRegistryOk : kRegistryBadStore;
  }
  std::string text;
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  tree = Parse(text);
  return kRegistryOk;
}

int32_t Store(RegistryRoot root, const Tree& tree) {
  const std::string file = RegistryFile(root);
  // Lies beside the target, as rename works only within one file system; process and thread number
  // keep two writers from sharing it.
  const std::string temporary =
      file + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  const std::string text = Serialize(tree);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return kRegistryWriteFault;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t w = write(fd, text.data() + written, text.size() - written);
    // An interrupted write is tried again; another error leaves the count short, which fails the
    // test below.
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    written += static_cast<std::size_t>(w);
  }
  // The data must be on disk before rename makes it the live file. A reader then gets the whole
  // old text or the whole new one, and a failure here leaves the old file as it was.
  const bool ok = written == text.size() && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(temporary.c_str(), file.c_str()) != 0) {
    unlink(temporary.c_str());
    return kRegistryWriteFault;
  }
  return kRegistryOk;
}

// Runs `action` on the loaded tree; stores the tree when the action says it changed it.
template <typename Action>
int32_t WithTree(RegistryRoot root, bool changes, Action action) {
  // The folder must exist before the lock file can be made in it, and the lock must be held from
  // before Load until after Store, or a change by another process in between would be overwritten.
  // The changes argument picks the lock before the action runs; changed, set by the action,
  // decides whether to write. An action run with changes false must leave changed false, as it has
  // asked only for a shared lock.
  try {
    std::lock_guard<std::mutex> guard(gStoreMutex);
    const std::string folder = RegistryFolder();
    if (changes && !MakeFolders(folder)) return kRegistryWriteFault;
    FileLock lock(folder, changes);
    Tree tree;
    const int32_t loaded = Load(root, tree);
    if (loaded != kRegistryOk) return loaded;
    bool changed = false;
    const int32_t result = action(tree, changed);
    // After an error the loaded tree is thrown away with whatever the action did to it.
    if (result == kRegistryOk && changed) return Store(root, tree);
    return result;
  } catch (...) {
    return kRegistryBadStore;
  }
}

std::vector<const Key*> Children(const Tree& tree, const std::u16string& folded) {
  std::vector<const Key*> children;
  for (const auto& [path, key] : tree) {
    // Parent gives the root for the root, so it would be listed as its own child.
    if (path.empty()) continue;
    if (Fold(Parent(key.path)) == folded) children.push_back(&key);
  }
  return children;  // map order: sorted by folded path, so by folded leaf name among siblings
}

}  // namespace

std::string RegistryFolder() {
  // The first variable that is set and not empty wins. Lock and file paths are worked out anew
  // from here, so the variables must not change during an operation, or the lock would guard
  // another folder.
  if (const char* dir = std::getenv("CALDER_REGISTRY_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::string(xdg) + "/calder/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/calder/registry";
}

std::string RegistryFile(RegistryRoot root) { return RegistryFolder() + "/" + RootFileName(root); }

// Only tests that the key exists; there is no handle to close.
int32_t RegistryOpenKey(RegistryRoot root, const std::u16string& path) {
  const std::u16string folded = Fold(Normalize(path));
  return WithTree(root, false, [&](Tree& tree, bool&) {
    return tree.count(folded) ? kRegistryOk : kRegistryNotFound;
  });
}

int32_t RegistryCreateKey(RegistryRoot root, const std::u16string& path, bool* created) {
  const std::u16string normalized = Normalize(path);
  if (created) *created = false;
  return WithTree(root, true, [&](Tree& tree, bool& changed) {
    if (tree.count(Fold(normalized))) return kRegistryOk;
    // Makes the missing keys above as well: with A present, A\B\C adds A\B\C and A\B, and A keeps
    // its spelling.
    std::u16string walk = normalized;
    while (!walk.empty()) {
      Key& key = tree[Fold(walk)];
      if (key.path.empty()) key.path = walk;
      walk = Parent(walk);
    }
    changed = true;
    // Set before the file is written, so it counts only together with kRegistryOk.
    if (created) *created = true;
    return kRegistryOk;
  });
}

int32_t RegistryDeleteKey(RegistryRoot root, const std::u16string& path) {
  const std::u16string folded = Fold(Normalize(path));
  if (folded.empty()) return kRegistryInvalidParameter;
  return WithTree(root, true, [&](Tree& tree, bool& changed) {
    if (!tree.count(folded)) return kRegistryNotFound;
    // The separator spares a\bc when a\b goes. The whole map is searched because the keys below
    // need not follow directly: a\b c sorts between a\b and a\b\x, as a space comes before a
    // backslash.
    const std::u16string below = folded + u'\\';
    for (auto it = tree.begin(); it != tree.end();) {
      if (it->first == folded || it->first.rfind(below, 0) == 0)
        it = tree.erase(it);
      else
        ++it;
    }
    changed = true;
    return kRegistryOk;
  });
}

int32_t RegistryQueryValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                           uint32_t* type, std::vector<uint8_t>* data) {
  const std::u16string folded = Fold(Normalize(path));
  return WithTree(root, false, [&](Tree& tree, bool&) {
    auto key = tree.find(folded);
    if (key == tree.end()) return kRegistryNotFound;
    auto value = key->second.values.find(Fold(name));
    if (value == key->second.values.end()) return kRegistryNotFound;
    // Both results are optional and are left untouched when nothing is found.
    if (type) *type = value->second.type;
    if (data) *data = value->second.data;
    return kRegistryOk;
  });
}

int32_t RegistrySetValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                         uint32_t type, const void* data, std::size_t size) {
  if (size > 0 && !data) return kRegistryInvalidParameter;
  const std::u16string folded = Fold(Normalize(path));
  return WithTree(root, true, [&](Tree& tree, bool& changed) {
    auto key = tree.find(folded);
    if (key == tree.end()) return kRegistryNotFound;
    // Adds the value or overwrites it, taking the new spelling and type too. A missing key is not
    // made here: RegistryCreateKey has to come first.
    Value& value = key->second.values[Fold(name)];
    value.name = name;
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    value.data.assign(bytes, bytes + size);
    changed = true;
    return kRegistryOk;
  });
}

int32_t RegistryDeleteValue(RegistryRoot root, const std::u16string& path,
                            const std::u16string& name) {
  const std::u16string folded = Fold(Normalize(path));
  return WithTree(root, true, [&](Tree& tree, bool& changed) {
    auto key = tree.find(folded);
    if (key == tree.end() || key->second.values.erase(Fold(name)) == 0) return kRegistryNotFound;
    changed = true;
    return kRegistryOk;
  });
}

int32_t RegistryEnumKey(RegistryRoot root, const std::u16string& path, uint32_t index,
                        std::u16string* name) {
  const std::u16string folded = Fold(Normalize(path));
  return WithTree(root, false, [&](Tree& tree, bool&) {
    if (!tree.count(folded)) return kRegistryNotFound;
    const std::vector<const Key*> children = Children(tree, folded);
    // Each call loads the store again, so a change shifts the indexes: after deleting child 0 the
    // former child 1 is at 0. To delete all children, keep asking for index 0.
    if (index >= children.size()) return kRegistryNoMoreItems;
    if (name) *name = Leaf(children[index]->path);
    return kRegistryOk;
  });
}

int32_t RegistryEnumValue(RegistryRoot root, const std::u16string& path, uint32_t index,
                          std::u16string* name, uint32_t* type, std::vector<uint8_t>* data) {
  const std::u16string folded = Fold(Normalize(path));
  return WithTree(root, false, [&](Tree& tree, bool&) {
    auto key = tree.find(folded);
    if (key == tree.end()) return kRegistryNotFound;
    if (index >= key->second.values.size()) return kRegistryNoMoreItems;
    // Values come in the order of their folded names, not in the order they were set.
    auto value = std::next(key->second.values.begin(), index);
    if (name) *name = value->second.name;
    if (type) *type = value->second.type;
    if (data) *data = value->second.data;
    return kRegistryOk;
  });
}

int32_t RegistrySetString(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                          const std::u16string& text) {
  const std::vector<uint8_t> data = TextToData(text);
  // The size counts the terminator, so the value passes IsCleanString and is stored as readable
  // text.
  return RegistrySetValue(root, path, name, kRegSz, data.data(), data.size());
}

int32_t RegistrySetDword(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                         uint32_t value) {
  const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return RegistrySetValue(root, path, name, kRegDword, data, 4);
}

bool RegistryGetString(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                       std::u16string* text) {
  std::vector<uint8_t> data;
  if (RegistryQueryValue(root, path, name, nullptr, &data) != kRegistryOk) {
    if (text) text->clear();
    return false;
  }
  if (text) {
    // The type is not checked: the bytes of whatever value is there are read as UTF-16 and cut at
    // the first zero unit.
    std::u16string all = DataToText(data);
    const std::size_t end = all.find(u'\0');
    *text = end == std::u16string::npos ? all : all.substr(0, end);
  }
  return true;
}

uint32_t RegistryGetDword(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                          uint32_t defaultValue) {
  std::vector<uint8_t> data;
  if (RegistryQueryValue(root, path, name, nullptr, &data) != kRegistryOk || data.size() > 4)
    return defaultValue;
  uint32_t value = 0;
  // Shorter data counts as the low bytes: 2a 01 gives 0x012a = 298. An empty value gives 0, not
  // the default.
  for (std::size_t i = 0; i < data.size(); ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
  return value;
}

}  // namespace calder::platform
