// koru-sim: simulated readers, receivers and installations for the KORU terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "simulator.h"
#include "site.h"

int main(int argc, char** argv) {
  // The program name is dropped; ParseCommandLine puts its own back for getopt.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const koru::sim::ParsedCommandLine parsed = koru::sim::ParseCommandLine(args);
  // Help and version print to stdout and exit 0; a command-line error prints one line on stderr
  // and exits 2.
  switch (parsed.action) {
    case koru::sim::ParsedCommandLine::Action::Help:
      std::fputs(koru::sim::UsageText().c_str(), stdout);
      return 0;
    case koru::sim::ParsedCommandLine::Action::Version:
      std::printf("%s\n", koru::sim::VersionText().c_str());
      return 0;
    case koru::sim::ParsedCommandLine::Action::Error:
      std::fprintf(stderr, "koru-sim: %s (see koru-sim --help)\n", parsed.error.c_str());
      return 2;
    case koru::sim::ParsedCommandLine::Action::Run:
      break;
  }
  std::string error;
  // A failed site plan also ends with status 2, after the option checks passed.
  const auto plan = koru::sim::PlanSite(parsed.options, &error);
  if (!plan) {
    std::fprintf(stderr, "koru-sim: %s\n", error.c_str());
    return 2;
  }
  // The simulator's result becomes the exit status.
  return koru::sim::RunSimulator(parsed.options, *plan);
}
