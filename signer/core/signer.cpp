/*
 * Init compiles the two patterns once and the accessors return references to them, dereferencing
 * pointers that are null until then.
 */
#include "signer/core/signer.h"

namespace state::signer::core {

namespace {
// Never destroyed: readers may run until exit.
const std::regex* typedDataReferenceType = nullptr;
const std::regex* printable = nullptr;
}  // namespace

const std::regex& typedDataReferenceTypeRegexp() { return *typedDataReferenceType; }
const std::regex& printable7BitAscii() { return *printable; }

void Init() {
  // A later call returns here, so references already handed out stay valid.
  if (typedDataReferenceType != nullptr) return;
  typedDataReferenceType =
      new std::regex(kTypedDataReferenceTypePattern.data(), kTypedDataReferenceTypePattern.size());
  printable = new std::regex(kPrintable7BitAsciiPattern.data(), kPrintable7BitAsciiPattern.size());
}

}  // namespace state::signer::core
