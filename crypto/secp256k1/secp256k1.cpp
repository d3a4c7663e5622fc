// Argument checks in front of the library, and the shared context.
#include "crypto/secp256k1/secp256k1.h"

#include <secp256k1_recovery.h>

#include "common/errors/panic.h"
#include "crypto/secp256k1/ext.h"

namespace state::crypto::secp256k1 {

// Checks lengths and ranges in front of the library and turns its integer results into errors,
// empty optionals or a process stop. Every operation obtains the one shared context from
// Context(), which also makes the curve object on first use. Calling Init beforehand is optional
// and merely moves that cost to a chosen moment. Keys and signatures travel as byte spans whose
// sizes are settled before their raw pointers reach the library. Points are converted through
// 65-byte encodings with a leading format byte.
void Init() {
  TheCurve();
  Context();
}

const secp256k1_context* Context() {
  // The curve's constants are made before the context, so that anything the
  // context's users reach is already in place.
  static const secp256k1_context* const ctx = (TheCurve(), secp256k1_context_create_sign_verify());
  return ctx;
}

std::pair<std::vector<uint8_t>, Error> Sign(std::span<const uint8_t> msg,
                                            std::span<const uint8_t> seckey) {
  if (msg.size() != 32) return {{}, ErrInvalidMsgLen};
  const secp256k1_context* ctx = Context();
  // The size test has to come first, since the library reads 32 bytes from the pointer whatever
  // the span holds. The verify call refuses zero and values not below N.
  if (seckey.size() != 32 || !secp256k1_ec_seckey_verify(ctx, seckey.data())) {
    return {{}, ErrInvalidKey};
  }
  secp256k1_ecdsa_recoverable_signature sig;
  // RFC 6979 derives the nonce from the key and the message, so signing the same input twice gives
  // the same bytes and needs no random source.
  if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, msg.data(), seckey.data(),
                                        secp256k1_nonce_function_rfc6979, nullptr)) {
    return {{}, ErrSignFailed};
  }
  std::vector<uint8_t> out(65);
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
  // The compact form fills bytes 0 to 63 with R and S; the recovery id, 0 to 3, goes into the last
  // byte, where RecoverPubkeyTo reads it.
  out[64] = static_cast<uint8_t>(recid);
  return {std::move(out), Error()};
}

Error RecoverPubkeyTo(std::span<const uint8_t> msg, std::span<const uint8_t> sig,
                      std::span<uint8_t, 65> out) {
  if (msg.size() != 32) return ErrInvalidMsgLen;
  if (sig.size() != 65) return ErrInvalidSignatureLen;
  // The library's parser treats an id above 3 as an illegal argument, which
  // would end the process.
  if (sig[64] >= 4) return ErrInvalidRecoveryID;
  if (!secp256k1_ext_ecdsa_recover(Context(), out.data(), sig.data(), msg.data())) {
    return ErrRecoverFailed;
  }
  return {};
}

std::pair<std::vector<uint8_t>, Error> RecoverPubkey(std::span<const uint8_t> msg,
                                                     std::span<const uint8_t> sig) {
  std::vector<uint8_t> out(65);
  if (Error err = RecoverPubkeyTo(msg, sig, std::span<uint8_t, 65>(out.data(), 65))) {
    return {{}, err};
  }
  return {std::move(out), Error()};
}

bool VerifySignature(std::span<const uint8_t> pubkey, std::span<const uint8_t> msg,
                     std::span<const uint8_t> sig) {
  // An empty key may have a null data pointer, which the library would report as an illegal
  // argument and so end the process. Other key lengths are left to the parser, which simply fails.
  if (msg.size() != 32 || sig.size() != 64 || pubkey.empty()) return false;
  // The library accepts only signatures whose S is in the lower half of the order, and nothing
  // here normalises S first, so a high S yields false.
  return secp256k1_ext_ecdsa_verify(Context(), sig.data(), msg.data(), pubkey.data(),
                                    pubkey.size()) != 0;
}

std::optional<std::array<uint8_t, 65>> DecompressPubkeyBytes(std::span<const uint8_t> pubkey) {
  if (pubkey.size() != 33) return std::nullopt;
  std::array<uint8_t, 65> out;
  // The output size picks the format: 65 asks for the uncompressed form here, while the 33 in
  // CompressPubkey asks for the compressed one.
  if (!secp256k1_ext_reencode_pubkey(Context(), out.data(), out.size(), pubkey.data(),
                                     pubkey.size())) {
    return std::nullopt;
  }
  return out;
}

std::optional<Point> DecompressPubkey(std::span<const uint8_t> pubkey) {
  auto out = DecompressPubkeyBytes(pubkey);
  if (!out) return std::nullopt;
  // Byte 0 is the format prefix, so x occupies bytes 1 to 32 and y bytes 33 to 64.
  return Point{BigInt::FromBytes({out->data() + 1, 32}), BigInt::FromBytes({out->data() + 33, 32})};
}

std::vector<uint8_t> CompressPubkey(const BigInt& x, const BigInt& y) {
  std::vector<uint8_t> full = TheCurve().Marshal(x, y);
  std::vector<uint8_t> out(33);
  // The parser refuses a point that is off the curve, and that ends the process instead of
  // returning an error. Callers must therefore pass coordinates already known to be valid.
  if (!secp256k1_ext_reencode_pubkey(Context(), out.data(), out.size(), full.data(), full.size())) {
    common::errors::Fatal("libsecp256k1 error");
  }
  return out;
}

}  // namespace state::crypto::secp256k1
