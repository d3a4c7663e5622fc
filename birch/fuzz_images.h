// Valid store images for the fuzz targets (library birch_fuzz_images; fuzz
// builds only): the files a damaged input starts from, built the way the
// tests build their files.
#pragma once

#include <vector>

#include "birch/keys.h"

namespace state::birch::fuzzing {

// A small image: nested, inline and paged buckets, branch pages, overflow
// runs and, after two commits, a freelist that lists pages; prefix
// compression on or off.
Bytes SmallImage(bool noCompression);

// Seeds for a fuzzer that reads whole files, a few pages each: a fresh
// store, a compact version of the small image with compression on and off,
// and a bucket whose pages sit below a branch page.
std::vector<Bytes> SeedImages();

}  // namespace state::birch::fuzzing
