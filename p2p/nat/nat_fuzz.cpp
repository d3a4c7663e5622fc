// Feeds what a gateway sends: root descriptions (with the resolution of
// every control URL they name), SOAP answers, NAT-PMP answers and search
// answers. The first byte picks the reader. Nothing may crash, and an
// accepted NAT-PMP answer must be one the wire rules allow.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "p2p/nat/description.h"
#include "p2p/nat/pmp_answer.h"
#include "p2p/nat/soap.h"
#include "p2p/nat/ssdp.h"

namespace {

using namespace state::p2p::nat;

void Description(std::string_view doc) {
  static const state::common::url::URL location =
      state::common::url::Parse("http://192.168.1.1:5000/igd/rootDesc.xml").first;
  std::pair<RootDevice, state::common::errors::Error> parsed = ParseDescription(doc, location);
  if (parsed.second) return;
  const RootDevice& root = parsed.first;
  VisitServices(root.Root, [&](const Service& s) {
    ResolveReference(root.URLBase, s.ControlURL);
    return false;
  });
}

void PMPAnswer(std::span<const uint8_t> d, uint8_t op) {
  auto [a, err] = DecodePMPAnswer(d, op);
  if (err) return;
  size_t want = op == kPMPOpAddress ? 12 : 16;
  if (d.size() < want || d[0] != 0 || d[1] != 128 + op || d[2] != 0 || d[3] != 0 || a.op != op) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 4) {
    case 0:
      Description(text);
      break;
    case 1:
      ParseSOAPAnswer(text, "GetNATRSIPStatus");
      break;
    case 2:
      PMPAnswer(rest, static_cast<uint8_t>(data[0] / 4 % 3));
      break;
    default:
      if (auto loc = ParseSearchAnswer(text); loc && loc->empty()) abort();
  }
  return 0;
}
