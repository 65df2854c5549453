#pragma once
// CIniEx: a small INI file kept in memory, literal keys and values, written back on request.
#include <string>
#include <string_view>
#include <vector>

namespace koru {

class CIniEx {
 public:
  struct Entry {
    std::string key, value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  // 1 when the file existed and was read; 0 otherwise (the store is then empty, without file).
  // A file open before is written (if changed) and cleared first.
  int Open(const std::string& fileName);
  std::string GetValue(std::string_view section, std::string_view key, std::string_view def) const;
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  void SetValue(std::string_view section, std::string_view key, int value);
  void SetValue(std::string_view section, std::string_view key, float value);
  // Writes the whole content when something changed, atomically (temporary file, then rename).
  // Returns false when the file could not be written; true otherwise (also when unchanged).
  bool Write();
  void Clear();

  // Makes fileName the store's file without reading it (the file was missing at start and the
  // operator saves): the next Write creates it with what the store then holds.
  void AdoptFile(const std::string& fileName);

  const std::string& FileName() const { return fileName_; }
  bool Changed() const { return changed_; }
  const std::vector<Section>& Sections() const { return sections_; }
  // Parses file content (LF or CR LF lines) into sections; exposed for tests and fuzzing.
  static std::vector<Section> Parse(std::string_view content);
  // The written form, CR LF line ends.
  std::string Serialize() const;

 private:
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  void SetValueNoFileCheck(std::string_view section, std::string_view key, std::string_view value);

  std::string fileName_;
  std::vector<Section> sections_;
  bool changed_ = false;
};

}  // namespace koru
