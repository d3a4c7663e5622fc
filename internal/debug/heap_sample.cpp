/*
 * Turns on tcmalloc's heap sampling by passing through StartHeapSampling twice. The first pass
 * finds no period in the environment, sets one and runs the program again with its own arguments.
 * The second finds the variable set, which ends the cycle, and installs Sample as the source of
 * the "heap" profile.
 */
#include "internal/debug/heap_sample.h"

#include <gperftools/malloc_extension.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "internal/debug/profiles.h"

namespace state::internal::debug {

namespace {

std::string Sample() {
  std::string out;
  MallocExtension::instance()->GetHeapSample(&out);
  return out;
}

// The process's arguments as it was started with them.
std::vector<std::string> Arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

void StartHeapSampling() {
  const char* period = std::getenv(kHeapSampleVariable);
  if (period == nullptr) {
    std::vector<std::string> args = Arguments();
    if (!args.empty() &&
        ::setenv(kHeapSampleVariable, std::to_string(kHeapSamplePeriod).c_str(), 1) == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv("/proc/self/exe", argv.data());
      // Not run again: this process's allocator samples nothing.
      ::unsetenv(kHeapSampleVariable);
    }
    return;
  }
  // atol gives 0 for text without a leading number, so such a period, like "0", installs no
  // sampler.
  if (std::atol(period) > 0) SetHeapSampler(Sample);
}

}  // namespace state::internal::debug
