// The nine transaction-tracing scripts, kept gzip-compressed in the program,
// and the operations that read them back by file name.
//
// The build compresses each script of this folder and embeds the stream
// (embedded.h); nothing is read from disk at run time. Init registers the
// nine names; each call of an asset operation decompresses its stream again.
//
// The scripts are ES5 texts, each evaluating to one object with step(log, db),
// called for every executed instruction, fault(log, db), called instead when
// an instruction fails, and result(ctx, db), called at the end for the
// tracer's output. The host they are written for offers:
//   log.op           toNumber(), toString() (the opcode's name)
//   log.stack        peek(i) (i = 0 is the top), length()
//   log.memory       slice(begin, end) (zeros past the current end), length()
//   log.contract     getAddress(), getCaller(), getValue(), getInput()
//   log.getPC(), getGas(), getCost(), getDepth() (1 for the transaction's own
//                    frame), getRefund(), getError() (undefined when none)
//   db               getBalance(a), getNonce(a), getCode(a), getState(a, slot),
//                    exists(a); the state as the transaction sees it, with its
//                    value already moved and the sender's nonce raised
//   ctx              type ("CALL" or "CREATE"), from, to, input, gas, gasUsed,
//                    gasPrice, value, output, time, error (undefined when none)
//   functions        toHex(bytes) ("0x" text), toWord(hex) (32 bytes),
//                    toAddress(hex or bytes) (20 bytes), toContract(a, nonce),
//                    toContract2(a, salt hex, code), isPrecompiled(a),
//                    slice(bytes, begin, end), bigInt(x) (add, subtract,
//                    toString(radix))
// Stack items, balances and values are big integers (toString(16), valueOf);
// gas amounts are numbers; addresses, code, input and memory are byte arrays.
//
// Thread-safety: after Init, every operation may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "log/clock.h"

namespace state::eth::tracers::internal::tracers {

using common::errors::Error;

// File information of an embedded asset. Every asset reports size 0, mode 0
// and the Unix epoch in the local zone: the program keeps no file metadata.
struct bindataFileInfo {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
  log::Time modTime;

  const std::string& Name() const { return name; }
  int64_t Size() const { return size; }
  uint32_t Mode() const { return mode; }
  const log::Time& ModTime() const { return modTime; }
  bool IsDir() const { return false; }
  std::nullptr_t Sys() const { return nullptr; }
};

// One decompressed asset: its text, its file information and the SHA-256
// digest of the text, fixed when the program was built.
struct asset {
  std::vector<uint8_t> bytes;
  bindataFileInfo info;
  std::array<uint8_t, 32> digest{};
};

// Builds one asset, decompressing its stream.
using AssetFunc = std::pair<asset, Error> (*)();

// The asset operations, one per file.
std::pair<asset, Error> _4byte_tracerJs();
std::pair<asset, Error> bigram_tracerJs();
std::pair<asset, Error> call_tracerJs();
std::pair<asset, Error> evmdis_tracerJs();
std::pair<asset, Error> noop_tracerJs();
std::pair<asset, Error> opcount_tracerJs();
std::pair<asset, Error> prestate_tracerJs();
std::pair<asset, Error> trigram_tracerJs();
std::pair<asset, Error> unigram_tracerJs();

// The whole content of a gzip stream (concatenated members included). A
// stream that cannot be opened or read fails with "read <name quoted>: <cause>";
// a failure to close the reader is returned as it is.
std::pair<std::vector<uint8_t>, Error> bindataRead(std::span<const uint8_t> data,
                                                   std::string_view name);

// The asset operation of each file name, filled by Init. Tests may add
// entries before they look one up; nothing else changes it.
std::map<std::string, AssetFunc>& _bindata();

// The tree of asset names: the root has no operation, and each file name is a
// leaf under it. Built by Init; nothing reads it.
struct bintree {
  AssetFunc Func = nullptr;
  std::map<std::string, bintree> Children;
};
const bintree& _bintree();

// The text of the named asset; "\" in the name stands for "/". Fails with
// "Asset <name> not found" (the name as given) or "Asset <name> can't read by
// error: <cause>".
// REQUIRES: Init has run.
std::pair<std::vector<uint8_t>, Error> Asset(std::string_view name);

// Asset, ending the process with "asset: Asset(<name>): <error>" on failure.
std::vector<uint8_t> MustAsset(std::string_view name);

// The file names of _bindata, in no particular order.
std::vector<std::string> AssetNames();

// Start-up: fills _bindata with the nine file names and builds the asset
// tree, decompressing nothing. Runs its work once however often it is called.
void Init();

}  // namespace state::eth::tracers::internal::tracers
