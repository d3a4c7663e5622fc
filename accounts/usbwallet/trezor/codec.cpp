/*
 * Builds the errors that Encode and Decode return when they refuse a record, and finds the unit
 * descriptor and index path for a message's type.
 */
#include "accounts/usbwallet/trezor/codec.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace state::accounts::usbwallet::trezor {

namespace codec_detail {

common::errors::Error MissingRequired(const char* op, const google::protobuf::Message& m) {
  // Paths of nested records come dotted ("node.chain_code").
  std::vector<std::string> missing;
  m.FindInitializationErrors(&missing);
  std::string fields;
  // The separator goes before each path but the first, so two paths read "node.depth,
  // node.fingerprint".
  for (const auto& path : missing) fields += (fields.empty() ? "" : ", ") + path;
  return common::errors::Errorf("{} {}: {}: {}", op, m.GetDescriptor()->full_name(),
                                common::errors::Error(ErrRequiredNotSet), fields);
}

common::errors::Error Failed(const char* op, const google::protobuf::Message& m,
                             const common::errors::FixedError& cause) {
  return common::errors::Errorf("{} {}: {}", op, m.GetDescriptor()->full_name(),
                                common::errors::Error(cause));
}

}  // namespace codec_detail

DescriptorRef Descriptor(const google::protobuf::Message& m) {
  const google::protobuf::Descriptor* d = m.GetDescriptor();
  const Unit* unit = UnitByFile(d->file()->name());
  // A type whose file belongs to no unit gets an empty span, though its path still holds the
  // index.
  return {unit ? unit->descriptor : std::span<const uint8_t>(), {d->index()}};
}

}  // namespace state::accounts::usbwallet::trezor
