// In-memory sinks and sources.
#include "common/cbor/io.h"

#include <cstring>

namespace state::common::cbor {

Error VectorSink::Write(std::span<const uint8_t> bytes) {
  out_->insert(out_->end(), bytes.begin(), bytes.end());
  return Error();
}

Error SpanSource::ReadFull(std::span<uint8_t> out) {
  if (out.size() > Remaining()) return ErrUnexpectedEnd;
  if (!out.empty()) std::memcpy(out.data(), in_.data() + pos_, out.size());
  pos_ += out.size();
  return Error();
}

}  // namespace state::common::cbor
