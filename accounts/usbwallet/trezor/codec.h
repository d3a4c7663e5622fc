// Binary encoding and decoding of the catalogue's messages, with the check
// of required fields that the runtime's release-build calls leave out, and
// the descriptor a message or enum reports.
//
// The other operations every message offers are the generated class's own:
//   Reset                Clear()
//   String               ShortDebugString() (one line)
//   merge                MergeFrom(other)
//   size                 ByteSizeLong()
//   discard unknown      DiscardUnknownFields() (the record and its nested records)
// Unknown fields met while decoding are kept and written back when encoding.
//
// Never log a message's text form: PinMatrixAck, PassphraseAck, LoadDevice
// and HDNodeType.private_key hold secrets, and the text form prints them.
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include <climits>
#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "accounts/usbwallet/trezor/catalogue.h"
#include "common/errors/error.h"

namespace state::accounts::usbwallet::trezor {

// Causes of the errors below, for errors::Is.
inline constexpr common::errors::FixedError ErrRequiredNotSet{"required field not set"};
inline constexpr common::errors::FixedError ErrMalformed{"malformed input"};
inline constexpr common::errors::FixedError ErrTooLarge{"message too large"};

namespace codec_detail {
// Cold paths, kept out of line. "encode <type>: required field not set: a, b".
common::errors::Error MissingRequired(const char* op, const google::protobuf::Message& m);
common::errors::Error Failed(const char* op, const google::protobuf::Message& m,
                             const common::errors::FixedError& cause);
}  // namespace codec_detail

// Appends m's binary form to out (proto2: fields by number, repeated uint32
// unpacked, present empty bytes written, unknown fields last), sorted the
// runtime's deterministic way when deterministic is set. A required field
// that is absent fails with ErrRequiredNotSet naming it, and out is left as
// it was.
template <std::derived_from<google::protobuf::Message> M>
common::errors::Error Encode(const M& m, std::vector<uint8_t>& out, bool deterministic = false) {
  if (!m.IsInitialized()) return codec_detail::MissingRequired("encode", m);
  const size_t size = m.ByteSizeLong();
  if (size > static_cast<size_t>(INT_MAX)) return codec_detail::Failed("encode", m, ErrTooLarge);
  const size_t start = out.size();
  out.resize(start + size);
  uint8_t* target = out.data() + start;
  if (deterministic) {
    google::protobuf::io::ArrayOutputStream array(target, static_cast<int>(size));
    google::protobuf::io::CodedOutputStream stream(&array);
    stream.SetSerializationDeterministic(true);
    m.SerializeWithCachedSizes(&stream);
  } else {
    m.SerializeWithCachedSizesToArray(target);
  }
  return {};
}

// Reads a binary form into m by the proto2 merge rules, without clearing m
// first: a scalar or string replaces, a nested record merges, a repeated
// field appends. Malformed input fails with ErrMalformed; a required field
// still absent afterwards fails with ErrRequiredNotSet naming it. On either
// failure m keeps what was merged before the fault.
template <std::derived_from<google::protobuf::Message> M>
common::errors::Error Decode(std::span<const uint8_t> in, M& m) {
  if (in.size() > static_cast<size_t>(INT_MAX))
    return codec_detail::Failed("decode", m, ErrTooLarge);
  const google::protobuf::StringPiece bytes(reinterpret_cast<const char*>(in.data()), in.size());
  if (!m.template ParseFrom<google::protobuf::MessageLite::kMergePartial>(bytes))
    return codec_detail::Failed("decode", m, ErrMalformed);
  if (!m.IsInitialized()) return codec_detail::MissingRequired("decode", m);
  return {};
}

// A unit's compressed descriptor (the bytes registered under its file name)
// and a path into it.
struct DescriptorRef {
  std::span<const uint8_t> file;
  std::vector<int> path;
};

// m's unit descriptor and path [index of m's type among its unit's messages].
// REQUIRES: m's type is one of the catalogue's messages.
DescriptorRef Descriptor(const google::protobuf::Message& m);

}  // namespace state::accounts::usbwallet::trezor
