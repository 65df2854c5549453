/*
 * Converts between Windows-1252 bytes and QString. Decoding uses a 256-entry table, built once
 * through Cp1252ToUtf8, that gives each byte one QChar. Encoding goes through UTF-8 and
 * Utf8ToCp1252.
 */
#include "qt_text.h"

#include <array>

#include "text.h"

namespace koru::app {

namespace {

const std::array<QChar, 256>& Table() {
  static const std::array<QChar, 256> table = [] {
    std::array<QChar, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const QString s = QString::fromStdString(Cp1252ToUtf8(std::string(1, char(b))));
      // A byte whose conversion is not a single UTF-16 unit shows as the replacement character,
      // which keeps one QChar per byte.
      t[b] = s.size() == 1 ? s[0] : QChar(QChar::ReplacementCharacter);
    }
    return t;
  }();
  return table;
}

}  // namespace

QChar Cp1252Char(unsigned char b) { return Table()[b]; }

QString FromCp1252(std::string_view bytes) {
  const auto& t = Table();
  QString s(qsizetype(bytes.size()), Qt::Uninitialized);
  QChar* out = s.data();
  for (unsigned char b : bytes) *out++ = t[b];
  return s;
}

std::string ToCp1252(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

}  // namespace koru::app
