// Texts and path handling of decoding errors.
#include "rlp/errors.h"

#include <fmt/format.h>

namespace state::rlp {

// Builds the text of decoding errors, turns stream errors into them and extends their path.
// Decoding unwinds from the inside out, so AddErrorContext pushes the innermost piece first and
// Message reads the list backwards: ".b" pushed before "a" prints as "a.b".
std::string DecodeError::Message() const {
  std::string s = fmt::format("rlp: {} for {}", msg_, typ_);
  if (!ctx_.empty()) {
    s.append(", decoding into ");
    for (auto it = ctx_.rbegin(); it != ctx_.rend(); ++it) s.append(*it);
  }
  return s;
}

namespace detail {

Error MakeDecodeError(std::string msg, TypeNameFn typ) {
  return Error::Make<DecodeError>(std::move(msg), typ());
}

Error MapStreamError(const Error& err, TypeNameFn typ) {
  const char* msg = nullptr;
  if (err == ErrCanonInt) {
    msg = "non-canonical integer (leading zero bytes)";
  } else if (err == ErrCanonSize) {
    msg = "non-canonical size information";
  } else if (err == ErrExpectedList) {
    msg = "expected input list";
  } else if (err == ErrExpectedString) {
    msg = "expected input string or byte";
  } else if (err == ErrUintOverflow) {
    msg = "input string too long";
  } else if (err == ErrNotAtEOL) {
    msg = "input list has too many elements";
  } else {
    // Returning the same error keeps identity comparisons such as err == EOL working for the
    // caller.
    return err;
  }
  return MakeDecodeError(msg, typ);
}

// The existing error is only read: the path is copied, extended and put into a new DecodeError
// with the same message and type.
Error AddErrorContext(const Error& err, std::string piece) {
  auto* de = dynamic_cast<const DecodeError*>(err.Info());
  if (de == nullptr) return err;
  std::vector<std::string> ctx = de->Context();
  ctx.push_back(std::move(piece));
  return Error::Make<DecodeError>(de->Msg(), de->Type(), std::move(ctx));
}

}  // namespace detail
}  // namespace state::rlp
