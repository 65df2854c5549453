/*
 * Passes the arguments after the program name and the standard streams to RunDecodeTool, returning
 * its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "decode_tool.h"

int main(int argc, char** argv) {
  // Unsynced from C stdio, the C++ streams buffer on their own, which speeds large decodes.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return koru::tool::RunDecodeTool(args, std::cin, std::cout, std::cerr);
}
