// Bytes from a device: decode them into every message type of the catalogue;
// what decodes must encode, and its encoding must decode and encode to the
// same bytes again. Records that fail only for a missing required field are
// checked the same way through the runtime's partial calls. The same bytes,
// taken as text, go through the enum JSON reader, which keeps its value on
// every failure.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usbwallet/trezor/trezor.h"

namespace {

using namespace state::accounts::usbwallet::trezor;

void Check(bool ok) {
  if (!ok) std::abort();
}

void RoundTrip(const google::protobuf::Message& prototype, std::span<const uint8_t> in) {
  std::unique_ptr<google::protobuf::Message> m(prototype.New());
  const auto err = Decode(in, *m);
  if (err && !state::common::errors::Is(err, ErrRequiredNotSet)) return;
  if (err) {
    // Complete or not, the fields read must survive a partial round trip.
    const std::string once = m->SerializePartialAsString();
    std::unique_ptr<google::protobuf::Message> again(prototype.New());
    Check(again->ParsePartialFromString(once));
    Check(again->SerializePartialAsString() == once);
    return;
  }
  std::vector<uint8_t> encoded;
  Check(!Encode(*m, encoded));
  Check(encoded.size() == m->ByteSizeLong());
  std::unique_ptr<google::protobuf::Message> again(prototype.New());
  Check(!Decode(encoded, *again));
  std::vector<uint8_t> twice;
  Check(!Encode(*again, twice, /*deterministic=*/true));
  Check(twice == encoded);
  // Dropping unknown fields leaves a record that still encodes.
  again->DiscardUnknownFields();
  twice.clear();
  Check(!Encode(*again, twice));
  Check(twice.size() <= encoded.size());
  (void)m->ShortDebugString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  for (const Unit* unit : {&kCommonUnit, &kEthereumUnit, &kManagementUnit}) {
    for (PrototypeFn prototype : unit->messages) RoundTrip(prototype(), in);
  }
  const EnumTable& table = EnumOf<messages::common::ButtonRequest_ButtonRequestType>::Table();
  int32_t value = -7;
  if (ReadEnumJSON(table, std::string_view(reinterpret_cast<const char*>(data), size), value))
    Check(value == -7);
  return 0;
}
