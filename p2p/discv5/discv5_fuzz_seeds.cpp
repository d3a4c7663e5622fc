// p2p_discv5_fuzz_seeds DIR: writes one input per packet type into DIR
// (which must exist): the type byte and a record of that type, which the
// fuzzer signs and decodes. Without them it rarely makes up a valid record.
#include <cstdio>
#include <string>

#include "p2p/discv5/testing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (int t = 1; t <= 8; ++t) {
    std::vector<uint8_t> in{static_cast<uint8_t>(t)};
    std::vector<uint8_t> rec =
        state::p2p::discv5::testing::EncodeRecord(state::p2p::discv5::testing::SampleRecord(t));
    in.insert(in.end(), rec.begin(), rec.end());
    const std::string path = std::string(argv[1]) + "/type-" + std::to_string(t);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(in.data(), 1, in.size(), f) != in.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
