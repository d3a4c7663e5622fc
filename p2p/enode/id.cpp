/*
 * Converts node IDs to and from hex. Parsing runs through DecodeFixedHex, which strips the prefix
 * and checks the length around DecodeHex's digit work.
 */
#include "p2p/enode/id.h"

#include "common/bytes.h"
#include "common/hexutil/errors.h"
#include "common/hexutil/hexutil.h"

namespace state::p2p::enode {

namespace detail {

std::pair<std::vector<uint8_t>, Error> DecodeHex(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    int v = common::hexutil::detail::DigitValue(text[i]);
    if (v < 0) return {std::vector<uint8_t>(), common::hexutil::ErrSyntax};
    // Each digit shifts the previous one up: "a4" gives 0x0a, then 0xa4. The last digit of an
    // odd-length text has no byte to go to, but is still checked, so "abz" reports a syntax error
    // rather than an odd length.
    if (i / 2 < out.size()) out[i / 2] = static_cast<uint8_t>(out[i / 2] << 4 | v);
  }
  if (text.size() % 2 != 0) return {std::vector<uint8_t>(), common::hexutil::ErrOddLength};
  return {std::move(out), Error()};
}

Error DecodeFixedHex(std::string_view text, std::span<uint8_t> out) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto [b, err] = DecodeHex(text);
  if (err) return err;
  if (b.size() != out.size())
    return common::errors::Errorf("wrong length, want {} hex chars", 2 * out.size());
  // The only write to out, reached after every check has passed.
  std::copy(b.begin(), b.end(), out.begin());
  return Error();
}

}  // namespace detail

std::string ID::String() const { return common::Bytes2Hex(*this); }

std::string ID::TerminalString() const {
  return common::Bytes2Hex(std::span<const uint8_t>(data(), 8));
}

std::string ID::GoString() const { return "enode.HexID(\"" + String() + "\")"; }

Error ID::UnmarshalText(std::string_view text) { return detail::DecodeFixedHex(text, *this); }

}  // namespace state::p2p::enode
