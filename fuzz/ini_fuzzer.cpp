// The INI store: the input is the content of a file.
//
// Properties:
// - what Parse gives has the shape the file format allows (no "=" in keys, no line feed
//   anywhere, no value ending in a blank, no section without entries);
// - Open of a file with that content reads exactly what Parse gives;
// - GetValue answers from the first section of the name and the last entry of the key;
// - the written form reads back unchanged when every entry writes back as itself (a key, not
//   a line that looks like a section header; a named section after the first);
// - SetValue then GetValue gives the value; the changed flag follows the comparison without
//   regard to letter case; after Write the file reads back as the store held it.
#include <string>
#include <vector>

#include "fakes.h"
#include "fuzz_common.h"
#include "ini_store.h"
#include "text.h"

namespace {

using namespace koru;
using Sections = std::vector<CIniEx::Section>;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const std::string& Folder() { return fuzz::ScratchFolder(); }

bool Equal(const Sections& a, const Sections& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].entries.size() != b[i].entries.size()) return false;
    for (size_t k = 0; k < a[i].entries.size(); ++k)
      if (a[i].entries[k].key != b[i].entries[k].key || a[i].entries[k].value != b[i].entries[k].value)
        return false;
  }
  return true;
}

void CheckShape(const Sections& sections) {
  for (const CIniEx::Section& s : sections) {
    KORU_FUZZ_CHECK(!s.entries.empty());
    KORU_FUZZ_CHECK(s.name.find('\n') == std::string::npos);
    for (const CIniEx::Entry& e : s.entries) {
      KORU_FUZZ_CHECK(e.key.find('=') == std::string::npos);
      KORU_FUZZ_CHECK(e.key.find('\n') == std::string::npos);
      KORU_FUZZ_CHECK(e.value.find('\n') == std::string::npos);
      // The line was trimmed: a value ends it (a key may end in a blank before "=").
      if (!e.value.empty()) KORU_FUZZ_CHECK(!IsBlank(e.value.back()));
    }
  }
}

// True when writing the sections and reading them back gives the same sections.
bool WritesBackAsItself(const Sections& sections) {
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0 && sections[i].name.empty()) return false;  // its header is not written
    for (const CIniEx::Entry& e : sections[i].entries) {
      if (e.key.empty()) return false;  // written as its value alone
      if (e.key.front() == '[' && !e.value.empty() && e.value.back() == ']') return false;  // a header
    }
  }
  return true;
}

const std::string* Lookup(const Sections& sections, std::string_view section, std::string_view key) {
  for (const CIniEx::Section& s : sections) {
    if (!EqualsNoCase(s.name, section)) continue;
    for (auto it = s.entries.rbegin(); it != s.entries.rend(); ++it)
      if (EqualsNoCase(it->key, key)) return &it->value;
    return nullptr;  // only the first section of a name counts
  }
  return nullptr;
}

void WriteFile(const std::string& path, std::string_view content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  KORU_FUZZ_CHECK(f != nullptr);
  KORU_FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), f) == content.size());
  std::fclose(f);
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const Sections parsed = CIniEx::Parse(content);
  CheckShape(parsed);

  const std::string path = Folder() + "/store.ini";
  WriteFile(path, content);
  CIniEx store;
  KORU_FUZZ_CHECK(store.Open(path).Ok());
  KORU_FUZZ_CHECK(Equal(store.Sections(), parsed));
  KORU_FUZZ_CHECK(!store.Changed());

  const std::string kMissing = "\x01missing";
  for (const CIniEx::Section& s : parsed) {
    for (const CIniEx::Entry& e : s.entries) {
      const std::string* expected = Lookup(parsed, s.name, e.key);
      KORU_FUZZ_CHECK_EQ(store.GetValue(s.name, e.key, kMissing), expected ? *expected : kMissing);
    }
  }

  const std::string written = store.Serialize();
  KORU_FUZZ_CHECK(written.empty() || written.ends_with("\r\n"));
  const Sections reread = CIniEx::Parse(written);
  CheckShape(reread);
  const bool canonical = WritesBackAsItself(parsed);
  if (canonical) KORU_FUZZ_CHECK(Equal(reread, parsed));

  // Change up to three entries: a value in other letter case is no change; an extended one is.
  size_t changes = 0;
  for (const CIniEx::Section& s : parsed) {
    for (const CIniEx::Entry& e : s.entries) {
      if (changes == 3) break;
      const std::string* current = Lookup(parsed, s.name, e.key);
      if (!current) continue;
      const bool wasChanged = store.Changed();
      const std::string upper = UpperAscii(*current);
      const std::string value = upper != *current || changes == 1 ? upper : upper + "1";
      store.SetValue(s.name, e.key, value);
      KORU_FUZZ_CHECK_EQ(store.GetValue(s.name, e.key, kMissing), value);
      KORU_FUZZ_CHECK(store.Changed() == (wasChanged || !EqualsNoCase(value, *current)));
      ++changes;
    }
  }
  store.SetValue("FUZZ SECTION", "FUZZ KEY", "value");
  KORU_FUZZ_CHECK_EQ(store.GetValue("fuzz section", "fuzz key", kMissing), "value");

  // Write rewrites the file only when something changed; a change of letter case alone stays
  // in memory.
  const Sections held = store.Sections();
  const bool rewritten = store.Changed();
  KORU_FUZZ_CHECK(store.Write());
  CIniEx again;
  KORU_FUZZ_CHECK(again.Open(path).Ok());
  if (!rewritten)
    KORU_FUZZ_CHECK(Equal(again.Sections(), parsed));
  else if (WritesBackAsItself(held))
    KORU_FUZZ_CHECK(Equal(again.Sections(), held));
  return 0;
}
