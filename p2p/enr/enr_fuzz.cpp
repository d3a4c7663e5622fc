// Feeds node records and node texts from outside: decoding must give the
// stream reader's answer or a record that writes out as it came in, and a
// parsed node must print as a text that parses back to the same node.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/base64/base64.h"
#include "crypto/crypto.h"
#include "p2p/enode/schemes.h"
#include "p2p/enode/urlv4.h"
#include "p2p/enr/record.h"
#include "p2p/enr/record_testing.h"

namespace {

using namespace state;
using state::common::errors::Error;

// Host names never reach a resolver here.
std::pair<std::vector<common::ip::IP>, Error> NoLookup(std::string_view) {
  return {{}, common::errors::New("no look-ups while fuzzing")};
}

void CheckRecord(std::span<const uint8_t> in) {
  p2p::enr::Record r;
  rlp::BytesReader src(in);
  Error err = rlp::Decode(src, &r);
  p2p::enr::testing::Parsed want = p2p::enr::testing::StreamParse(in);
  if (err == p2p::enr::errTooBig) return;
  if (!(err == want.err)) abort();
  if (err) return;
  if (r.Signature() != want.sig || r.Seq() != want.seq ||
      p2p::enr::testing::Pairs(r) != want.pairs) {
    abort();
  }
  auto [out, eerr] = rlp::EncodeToBytes(r);
  if (eerr || out.size() != in.size() - src.Len() ||
      !std::equal(out.begin(), out.end(), in.begin())) {
    abort();
  }
  // Typed reads never fail badly, and a change leaves a copy alone.
  p2p::enr::Record copy = r;
  p2p::enr::IP ip;
  p2p::enr::TCP tcp;
  (void)r.Load(ip);
  (void)r.Load(tcp);
  r.Set(p2p::enr::UDP{1});
  if (rlp::EncodeToBytes(copy).first != out) abort();
}

void CheckNode(std::string_view text) {
  auto [n, err] = p2p::enode::Parse(p2p::enode::ValidSchemesForTesting(), text);
  if (err) {
    if (n) abort();
    return;
  }
  std::string again = n->String();
  auto [m, merr] = p2p::enode::Parse(p2p::enode::ValidSchemesForTesting(), again);
  if (merr || m->ID() != n->ID() || m->String() != again) abort();
  (void)n->URLv4();
  (void)n->ValidateComplete();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crypto::Init();
  p2p::enode::Init();
  p2p::enode::lookupIPFunc = NoLookup;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  CheckRecord(in);
  CheckNode(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckNode("enr:" + common::base64::RawURLEncode(in));
  return 0;
}
