#pragma once
// The koru-sim program: every planned device on one event loop, until a signal or --duration.
#include "options.h"
#include "site.h"
#include "station.h"

namespace koru::sim {

// Runs the devices of `plan`. Prints their ready lines on stdout once all listen. Returns the
// process exit code.
int RunSimulator(const SimOptions& options, const SitePlan& plan);

}  // namespace koru::sim
