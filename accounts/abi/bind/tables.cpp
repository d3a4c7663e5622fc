// The per-language tables, the patterns, the templates and the package's
// start-up values.
#include <cstddef>

#include "accounts/abi/bind/bind.h"
#include "accounts/abi/bind/patterns.h"
#include "common/errors/panic.h"
#include "common/math/bigint.h"
#include "common/types.h"

namespace state::accounts::abi::bind {

// The templates' bytes, embedded at build time.
extern const unsigned char kGoTemplate[];
extern const std::size_t kGoTemplateSize;
extern const unsigned char kJavaTemplate[];
extern const std::size_t kJavaTemplateSize;

const std::regex& IntPattern() {
  // The object is kept on the heap and not deleted, so no destructor runs at exit and code still
  // running then can use the reference. The first caller builds it while other threads wait.
  static const std::regex& re = *new std::regex("(u)?int([0-9]*)");
  return re;
}

const std::regex& NamedIntPattern() {
  // Group 3 takes one bracket pair standing directly after the digits, so in "uint8[][2]" it is
  // "[]".
  static const std::regex& re = *new std::regex("(u)?int([0-9]*)(\\[[0-9]*\\])?");
  return re;
}

const std::map<Lang, TypeFunc>& bindType() {
  static const auto& t =
      *new std::map<Lang, TypeFunc>{{LangGo, bindTypeGo}, {LangJava, bindTypeJava}};
  return t;
}

const std::map<Lang, TypeFunc>& bindTopicType() {
  static const auto& t =
      *new std::map<Lang, TypeFunc>{{LangGo, bindTopicTypeGo}, {LangJava, bindTopicTypeJava}};
  return t;
}

const std::map<Lang, TypeFunc>& bindStructType() {
  static const auto& t =
      *new std::map<Lang, TypeFunc>{{LangGo, bindStructTypeGo}, {LangJava, bindStructTypeJava}};
  return t;
}

const std::map<Lang, NamedTypeFunc>& namedType() {
  static const auto& t = *new std::map<Lang, NamedTypeFunc>{
      {LangGo,
       [](const std::string&, const abi::Type&) -> std::string {
         // No return follows, so this relies on Fatal not coming back.
         common::errors::Fatal("this shouldn't be needed");
       }},
      {LangJava, namedTypeJava},
  };
  return t;
}

const std::map<Lang, NormalizeFunc>& methodNormalizer() {
  static const auto& t = *new std::map<Lang, NormalizeFunc>{
      {LangGo, [](std::string_view s) { return ToCamelCase(s); }},
      {LangJava, [](std::string_view s) { return decapitalise(s); }},
  };
  return t;
}

const std::map<Lang, std::string_view>& tmplSource() {
  // The views point into the embedded arrays without copying them and take their lengths from the
  // size constants, so no ending zero byte is needed.
  static const auto& t = *new std::map<Lang, std::string_view>{
      {LangGo, std::string_view(reinterpret_cast<const char*>(kGoTemplate), kGoTemplateSize)},
      {LangJava, std::string_view(reinterpret_cast<const char*>(kJavaTemplate), kJavaTemplateSize)},
  };
  return t;
}

const std::type_index reflectHash{typeid(common::Hash)};
const std::type_index reflectAddress{typeid(common::Address)};
// This is the identity of the pointer type, which differs from that of BigInt itself.
const std::type_index reflectBigInt{typeid(common::math::BigInt*)};

// Each accessor builds its value on the first call, so calling them here moves that cost, and a
// regex_error from a bad pattern, to start-up. A second call changes nothing.
void Init() {
  (void)IntPattern();
  (void)NamedIntPattern();
  (void)bindType();
  (void)bindTopicType();
  (void)bindStructType();
  (void)namedType();
  (void)methodNormalizer();
  (void)tmplSource();
}

}  // namespace state::accounts::abi::bind
