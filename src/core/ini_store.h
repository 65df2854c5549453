#pragma once
// CIniEx: a small INI file kept in memory, literal keys and values, written back on request.
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace koru {

// How a file's lines are read. The defaults are KORU.cfg's own rules, which the program
// writes back: every line is an entry, a header with no entry makes no section. A file
// written by hand and only read (the gateway's) takes comments, a byte-order mark from the
// editor, and keeps its empty sections, which it must see to check them.
struct IniSyntax {
  bool comments = false;       // a line whose first non-blank is ';' or '#' is skipped
  bool byteOrderMark = false;  // a UTF-8 byte-order mark at the start is skipped
  bool emptySections = false;  // a header without entries is a section
};

class CIniEx {
 public:
  // Settings files are small: a file larger than this is refused rather than read.
  static constexpr size_t kMaxFileBytes = size_t(4) << 20;

  struct Entry {
    std::string key, value;
    int line = 0;           // in the file read, from 1; 0 for an entry set since
    bool hasValue = true;   // false: the line had no '=' (it is all key)
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    int line = 0;  // its header's line; 0 without a header (entries before any) or set since
  };

  // Success when the file existed and was read; otherwise the store is empty, without file,
  // and the failure says why: ENOENT in Error() for a file that does not exist. Only a regular
  // file of at most kMaxFileBytes is read; anything else (FIFO, device, directory, too large)
  // fails. A file open before is written (if changed) and cleared first. A store read with comments
  // skipped would lose them if written.
  Status Open(const std::string& fileName, IniSyntax syntax = {});
  std::string GetValue(std::string_view section, std::string_view key, std::string_view def) const;
  // A value holding a line feed cannot be stored in the format: it is refused (the previous
  // value stays) and its key is added to RefusedKeys().
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  void SetValue(std::string_view section, std::string_view key, int value);
  void SetValue(std::string_view section, std::string_view key, float value);
  // Writes the whole content when something changed. The file a symbolic link names is the one
  // written; it is replaced atomically (the fixed temporary "<file>.tmp" beside it, then a
  // rename) keeping its mode, owner and group, or rewritten in place when the replacement could
  // not keep them (another owner, a group the user is not in) or would cut off its other hard
  // links. A file the user may not write, or one that is not a regular file, is not touched. Returns false with
  // Error() set when the file was not written; true otherwise (also when unchanged).
  bool Write();
  void Clear();

  // Makes fileName the store's file without reading it (the file was missing at start and the
  // operator saves): the next Write creates it with what the store then holds.
  void AdoptFile(const std::string& fileName);

  const std::string& FileName() const { return fileName_; }
  // Why the last Open or Write failed ("not a regular file", "Permission denied", ...); empty
  // after a success and when Open failed only because the file does not exist.
  const std::string& Error() const { return error_; }
  // Keys whose values SetValue refused since the last ClearRefusedKeys.
  const std::vector<std::string>& RefusedKeys() const { return refusedKeys_; }
  void ClearRefusedKeys() { refusedKeys_.clear(); }
  bool Changed() const { return changed_; }
  const std::vector<Section>& Sections() const { return sections_; }
  // Parses file content (LF or CR LF lines) into sections; exposed for tests and fuzzing.
  static std::vector<Section> Parse(std::string_view content, IniSyntax syntax = {});
  // The written form, CR LF line ends.
  std::string Serialize() const;

 private:
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  void SetValueNoFileCheck(std::string_view section, std::string_view key, std::string_view value);

  std::string fileName_;
  std::vector<Section> sections_;
  bool changed_ = false;
  std::string error_;
  std::vector<std::string> refusedKeys_;
};

}  // namespace koru
