// koru-logo: writes the installed icons at build time, from the drawing the window uses.
// Usage: koru-logo SVG_FILE PNG_FILE SIZE
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "logo.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) <= 0) {
    std::fputs("usage: koru-logo SVG_FILE PNG_FILE SIZE\n", stderr);
    return 2;
  }
  std::ofstream svg(argv[1], std::ios::binary | std::ios::trunc);
  svg << koru::app::LogoSvg();
  svg.close();
  if (!svg) {
    std::fprintf(stderr, "koru-logo: cannot write %s\n", argv[1]);
    return 1;
  }
  if (!koru::app::LogoImage(std::atoi(argv[3])).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "koru-logo: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
