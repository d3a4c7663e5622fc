// Feeds arbitrary bytes to the export-file provider, as a plain file and as
// a gzip file, through NextBlock and FastFwd: it must end with a block, the
// end of the input or an error, and never allocate what a damaged length
// claims.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmd/state/stateless/block_provider.h"

namespace {

std::string TempFile(const char* suffix) {
  // Memory-backed when the system has it: two files are written per input.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/provider_fuzz_" + std::to_string(getpid()) + suffix;
}

void Drive(const std::string& path, const uint8_t* data, size_t size, bool fastFwd) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto [p, err] = state::cmd::state::stateless::NewBlockProviderFromExportFile(path);
  if (err) return;
  if (fastFwd && p->FastFwd(size % 7)) return;
  for (int i = 0; i < 1000; ++i) {
    auto [b, e] = p->NextBlock();
    if (e || !b) break;
  }
  p->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string plain = TempFile(".rlp"), gz = TempFile(".rlp.gz");
  static const bool cleanup = [] {
    std::atexit([] {
      std::remove(plain.c_str());
      std::remove(gz.c_str());
    });
    return true;
  }();
  (void)cleanup;
  const bool fastFwd = size > 0 && (data[0] & 1);
  Drive(plain, data, size, fastFwd);
  Drive(gz, data, size, fastFwd);
  return 0;
}
