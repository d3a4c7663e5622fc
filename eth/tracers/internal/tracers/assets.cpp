/*
 * Looks up embedded scripts by name and decompresses them on demand. Init fills a name table with
 * one function per script; Asset finds the function, which passes its stream through load to
 * bindataRead and returns text, file information and digest, of which Asset keeps the text.
 * Nothing decompressed is cached, so each lookup inflates again. The table and the name tree are
 * shared by the whole process, and Init must run before the first lookup.
 */
#include "eth/tracers/internal/tracers/assets.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "common/errors/panic.h"
#include "common/errors/quote.h"
#include "eth/tracers/internal/tracers/embedded.h"

namespace state::eth::tracers::internal::tracers {

namespace {

using common::errors::Errorf;

Error readError(std::string_view name, std::string_view cause) {
  return Errorf("read {}: {}", common::errors::Quote(name), cause);
}

// The first read of a gzip reader parses the header, so an unreadable header
// fails like any later read; the two failures share their form.
std::string inflateCause(int rc, const z_stream& z) {
  // inflate gives this code when it can make no progress. The caller offers a fresh output buffer
  // each time, so the input must have run out before the stream's end.
  if (rc == Z_BUF_ERROR) return "unexpected EOF";
  if (z.msg != nullptr) return z.msg;
  return zError(rc);
}

// The name serves twice, in the file information and in the text of a read error; the digest comes
// ready-made from the caller.
std::pair<asset, Error> load(const unsigned char* gz, size_t size, std::string_view name,
                             const std::array<uint8_t, 32>& digest) {
  auto [bytes, err] = bindataRead(std::span<const uint8_t>(gz, size), name);
  if (err) return {asset{}, err};
  asset a;
  a.bytes = std::move(bytes);
  a.info.name = std::string(name);
  a.info.modTime = log::InZone(std::chrono::system_clock::time_point{});
  a.digest = digest;
  return {std::move(a), Error()};
}

// Created on first use and never destroyed, so lookups still work while the process exits.
std::map<std::string, AssetFunc>* bindataMap() {
  static auto* m = new std::map<std::string, AssetFunc>();
  return m;
}

bintree* rootTree() {
  static auto* t = new bintree();
  return t;
}

}  // namespace

std::pair<std::vector<uint8_t>, Error> bindataRead(std::span<const uint8_t> data,
                                                   std::string_view name) {
  // No bytes at all reads as "EOF", while a stream cut off later reads as "unexpected EOF".
  if (data.empty()) return {{}, readError(name, "EOF")};
  z_stream z{};
  // 16 + MAX_WBITS: a gzip wrapper, not a zlib one.
  if (int rc = inflateInit2(&z, 16 + MAX_WBITS); rc != Z_OK) {
    return {{}, readError(name, inflateCause(rc, z))};
  }
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  std::vector<uint8_t> out;
  std::string cause;
  uint8_t chunk[16384];
  for (;;) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    // Done before rc is examined, because the call that reports the stream's end can also deliver
    // bytes: a text of 20000 bytes arrives as 16384 with Z_OK, then 3616 with Z_STREAM_END.
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (rc == Z_OK) continue;
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      // Another member follows, read on as gzip -d does.
      rc = inflateReset(&z);
      if (rc == Z_OK) continue;
    }
    cause = inflateCause(rc, z);
    break;
  }
  // Runs on success and failure alike to free zlib's state. A read error takes precedence over a
  // closing error, and bytes already inflated are dropped with either.
  const int closed = inflateEnd(&z);
  if (!cause.empty()) return {{}, readError(name, cause)};
  if (closed != Z_OK) return {{}, common::errors::New(zError(closed))};
  return {std::move(out), Error()};
}

// Each function of this group ties one stream to its file name. Init's table must use the same
// name, since lookups go by the table and error texts by the name given here.
std::pair<asset, Error> _4byte_tracerJs() {
  return load(k_4byte_tracer_jsGz, k_4byte_tracer_jsGzSize, "4byte_tracer.js",
              k_4byte_tracer_jsDigest);
}
std::pair<asset, Error> bigram_tracerJs() {
  return load(kbigram_tracer_jsGz, kbigram_tracer_jsGzSize, "bigram_tracer.js",
              kbigram_tracer_jsDigest);
}
std::pair<asset, Error> call_tracerJs() {
  return load(kcall_tracer_jsGz, kcall_tracer_jsGzSize, "call_tracer.js", kcall_tracer_jsDigest);
}
std::pair<asset, Error> evmdis_tracerJs() {
  return load(kevmdis_tracer_jsGz, kevmdis_tracer_jsGzSize, "evmdis_tracer.js",
              kevmdis_tracer_jsDigest);
}
std::pair<asset, Error> noop_tracerJs() {
  return load(knoop_tracer_jsGz, knoop_tracer_jsGzSize, "noop_tracer.js", knoop_tracer_jsDigest);
}
std::pair<asset, Error> opcount_tracerJs() {
  return load(kopcount_tracer_jsGz, kopcount_tracer_jsGzSize, "opcount_tracer.js",
              kopcount_tracer_jsDigest);
}
std::pair<asset, Error> prestate_tracerJs() {
  return load(kprestate_tracer_jsGz, kprestate_tracer_jsGzSize, "prestate_tracer.js",
              kprestate_tracer_jsDigest);
}
std::pair<asset, Error> trigram_tracerJs() {
  return load(ktrigram_tracer_jsGz, ktrigram_tracer_jsGzSize, "trigram_tracer.js",
              ktrigram_tracer_jsDigest);
}
std::pair<asset, Error> unigram_tracerJs() {
  return load(kunigram_tracer_jsGz, kunigram_tracer_jsGzSize, "unigram_tracer.js",
              kunigram_tracer_jsDigest);
}

std::map<std::string, AssetFunc>& _bindata() { return *bindataMap(); }

const bintree& _bintree() { return *rootTree(); }

std::pair<std::vector<uint8_t>, Error> Asset(std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  // Searched with find, not operator[], so an unknown name adds no entry and lookups only read the
  // map.
  const auto& files = _bindata();
  auto it = files.find(canonical);
  if (it == files.end()) return {{}, Errorf("Asset {} not found", name)};
  auto [a, err] = it->second();
  if (err) return {{}, Errorf("Asset {} can't read by error: {}", name, err)};
  return {std::move(a.bytes), Error()};
}

std::vector<uint8_t> MustAsset(std::string_view name) {
  auto [bytes, err] = Asset(name);
  if (err) common::errors::Fatal("asset: Asset(" + std::string(name) + "): " + err.Message());
  // The binding names part of a hidden pair, so a plain return would copy the bytes.
  return std::move(bytes);
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  names.reserve(_bindata().size());
  // Comes out in the map's key order, and includes entries that tests have added.
  for (const auto& [name, func] : _bindata()) names.push_back(name);
  return names;
}

void Init() {
  // The static's initialiser runs once; a thread calling Init meanwhile waits until the table is
  // complete.
  static const bool done = [] {
    static constexpr std::pair<std::string_view, AssetFunc> kFiles[] = {
        {"4byte_tracer.js", _4byte_tracerJs},      {"bigram_tracer.js", bigram_tracerJs},
        {"call_tracer.js", call_tracerJs},         {"evmdis_tracer.js", evmdis_tracerJs},
        {"noop_tracer.js", noop_tracerJs},         {"opcount_tracer.js", opcount_tracerJs},
        {"prestate_tracer.js", prestate_tracerJs}, {"trigram_tracer.js", trigram_tracerJs},
        {"unigram_tracer.js", unigram_tracerJs},
    };
    // A new script needs a row in kFiles. emplace leaves an entry already present under the same
    // name as it is.
    for (const auto& [name, func] : kFiles) {
      bindataMap()->emplace(name, func);
      rootTree()->Children.emplace(name, bintree{func, {}});
    }
    return true;
  }();
  (void)done;
}

}  // namespace state::eth::tracers::internal::tracers
