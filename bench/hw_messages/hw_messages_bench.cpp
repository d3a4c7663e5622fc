// Encoding and decoding an EthereumSignTx through the package's layer (with
// its required-field checks) against the generated class's own calls on the
// same record and bytes (_peer). The argument is the length of the initial
// data chunk: 0 for a plain transfer, 1024 for a contract call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "accounts/usbwallet/trezor/trezor.h"

namespace bench {

namespace trezor = state::accounts::usbwallet::trezor;
using trezor::messages::ethereum::EthereumSignTx;

// Builds the one record that both the encode and decode benchmarks work on. It differs between
// runs only in the chunk length, so each layer call and its peer see the same message.
EthereumSignTx MakeSignTx(size_t chunk) {
  EthereumSignTx tx;
  for (uint32_t index : {44u | 0x80000000u, 60u | 0x80000000u, 0x80000000u, 0u, 7u})
    tx.add_address_n(index);
  tx.set_nonce(std::string("\x01\x2c", 2));
  // The explicit lengths matter because these byte strings contain zeros: built from the bare
  // literal, the gas price would stop at its last byte and shrink from 5 bytes to 4.
  tx.set_gas_price(std::string("\x04\xa8\x17\xc8\x00", 5));
  tx.set_gas_limit(std::string("\x52\x08", 2));
  tx.set_tobin(std::string(20, '\x5a'));
  tx.set_value(std::string("\x0d\xe0\xb6\xb3\xa7\x64\x00\x00", 8));
  tx.set_data_initial_chunk(std::string(chunk, '\xab'));
  // Equal to the chunk's length, so the message carries all its data at once: 1024 announced, 1024
  // present.
  tx.set_data_length(static_cast<uint32_t>(chunk));
  tx.set_chain_id(1);
  return tx;
}

void BM_EncodeSignTx(benchmark::State& state) {
  const EthereumSignTx tx = MakeSignTx(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // clear() resets the size but not the capacity, so a buffer grown once stays available to
    // later iterations.
    out.clear();
    if (auto err = trezor::Encode(tx, out)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_EncodeSignTx_peer(benchmark::State& state) {
  const EthereumSignTx tx = MakeSignTx(static_cast<size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    // SerializeToString replaces the string's contents, so this loop needs no clear().
    if (!tx.SerializeToString(&out)) state.SkipWithError("SerializeToString failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// Encodes once, outside the timed loops, so both decoders read identical input. There is no
// benchmark state here to report an error to, hence the abort.
std::vector<uint8_t> Bytes(size_t chunk) {
  std::vector<uint8_t> bytes;
  if (trezor::Encode(MakeSignTx(chunk), bytes)) std::abort();
  return bytes;
}

void BM_DecodeSignTx(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(state.range(0)));
  EthereumSignTx tx;
  for (auto _ : state) {
    tx.Clear();
    if (auto err = trezor::Decode(bytes, tx)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(&tx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeSignTx_peer(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(state.range(0)));
  EthereumSignTx tx;
  for (auto _ : state) {
    // ParseFromArray clears the message before parsing, which is why the layer's loop calls
    // Clear() and this one does not.
    if (!tx.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
      state.SkipWithError("ParseFromArray failed");
    benchmark::DoNotOptimize(&tx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_EncodeSignTx)->Arg(0)->Arg(1024);
BENCHMARK(BM_EncodeSignTx_peer)->Arg(0)->Arg(1024);
BENCHMARK(BM_DecodeSignTx)->Arg(0)->Arg(1024);
BENCHMARK(BM_DecodeSignTx_peer)->Arg(0)->Arg(1024);

}  // namespace bench
