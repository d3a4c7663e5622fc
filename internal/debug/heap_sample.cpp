#include "internal/debug/heap_sample.h"

#include <gperftools/malloc_extension.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal/debug/profiles.h"

namespace state::internal::debug {

namespace {

std::string Sample() {
  std::string out;
  MallocExtension::instance()->GetHeapSample(&out);
  return out;
}

}  // namespace

void StartHeapSampling(char** argv) {
  const char* period = std::getenv(kHeapSampleVariable);
  if (period == nullptr) {
    if (::setenv(kHeapSampleVariable, std::to_string(kHeapSamplePeriod).c_str(), 1) == 0) {
      ::execv("/proc/self/exe", argv);
      // Not run again: this process's allocator samples nothing.
      ::unsetenv(kHeapSampleVariable);
    }
    return;
  }
  if (std::atol(period) > 0) SetHeapSampler(Sample);
}

}  // namespace state::internal::debug
