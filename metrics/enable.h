// The process-wide metrics switch and the package's start-up work.
//
// Instrumented code never tests the switch: it calls a registering
// constructor at start-up and keeps what it gets back, a live metric when
// metrics are on and a no-op variant when they are off.
#pragma once

#include <span>
#include <string_view>

namespace state::metrics {

// Metrics are collected. Written only by Startup (and by tests), before any
// thread that reads it exists; read without synchronisation.
inline bool Enabled = false;
// Expensive metrics are asked for; nothing in the system depends on it.
inline bool EnabledExpensive = false;

// The words that turn the switches on, compared whole after all leading '-'
// are removed.
inline constexpr std::string_view kEnablerFlag = "metrics";
inline constexpr std::string_view kExpensiveEnablerFlag = "metrics.expensive";

// The package's start-up work, run once on the main thread before the command
// line is parsed: makes the meter arbiter and the registries, keeps the
// command line for the published "cmdline" variable, then scans argv
// (program name included) for the enabling words.
void Startup(int argc, char** argv);

// The scan itself: sets enabled / expensive for every enabling word and logs
// "Enabling metrics collection" / "Enabling expensive metrics collection" at
// Info the first time each switch goes on.
void ScanCommandLine(std::span<const std::string_view> words, bool& enabled, bool& expensive);

}  // namespace state::metrics
