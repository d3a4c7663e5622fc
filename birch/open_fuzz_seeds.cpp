// birch_open_fuzz_seeds DIR: writes the seed store images of birch_open_fuzz
// into DIR (which must exist), one file each. Without them every input the
// fuzzer makes up is far below the smallest store a file can hold, and Open
// refuses them all at its size check.
#include <cstdio>
#include <string>

#include "birch/fuzz_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const auto images = state::birch::fuzzing::SeedImages();
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i) + ".db";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(images[i].data(), 1, images[i].size(), f) != images[i].size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
