#pragma once
// Tests whose suite name holds "CommaLocale" run only under a comma locale (fr_FR.UTF-8, built
// into the build tree by the koru_comma_locale fixture and given through LOCPATH and LC_ALL).
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace koru::test {

// Takes the locale of the environment, as a window toolkit does at start. Empty when its
// decimal point is the comma; otherwise why the test cannot run.
inline std::string UseEnvironmentCommaLocale() {
  std::setlocale(LC_ALL, "");
  const char* point = std::localeconv()->decimal_point;
  if (point && std::strcmp(point, ",") == 0) return {};
  const char* all = std::getenv("LC_ALL");
  const char* path = std::getenv("LOCPATH");
  return std::string("no comma locale in this environment (LC_ALL=") + (all ? all : "") +
         ", LOCPATH=" + (path ? path : "") + "): localedef could not build fr_FR.UTF-8";
}

}  // namespace koru::test
