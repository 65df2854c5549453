#pragma once
// Windows-1252 byte text to and from QString, where Qt draws it.
#include <QString>

#include <string>
#include <string_view>

namespace koru::app {

// Line edits hold texts of any length a settings file may carry (Qt's default cuts at 32767).
inline constexpr int kLongTextLength = 1 << 24;

// One QChar per byte, so byte offsets and QString indexes agree.
QString FromCp1252(std::string_view bytes);
std::string ToCp1252(const QString& text);
// The character that byte b shows as.
QChar Cp1252Char(unsigned char b);

}  // namespace koru::app
