// Type names for generated contract bindings: the Go and Java name of every
// ABI type, the record types made for tuples, and the per-language tables a
// generator picks its functions from. The generator itself (reading an ABI,
// filling and rendering the templates) is not part of this tool; only these
// pieces and the templates' texts are.
//
// Calling order: run a language's struct-type function over every type that
// holds tuples before the plain or topic functions meet them. A tuple those
// functions find unregistered is registered through the struct-type function
// of the same language on the spot, so a name is always produced.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "accounts/abi/type.h"
#include "common/errors/error.h"

namespace state::accounts::abi::bind {

// The target language of a binding. No table has an entry for LangObjC.
enum Lang : int { LangGo = 0, LangJava = 1, LangObjC = 2 };

// A record field generated for a tuple member.
struct tmplField {
  std::string Type;   // the member's type name in the target language
  std::string Name;   // the member's name in the target language
  abi::Type SolKind;  // a copy of the member's ABI type
};

// A record type generated for a tuple.
struct tmplStruct {
  std::string Name;
  std::vector<std::shared_ptr<tmplField>> Fields;
};

// Records made for tuples, keyed by the tuple's declared name followed by its
// type text. Owned by the caller of the struct-type functions.
using StructRegistry = std::map<std::string, std::shared_ptr<tmplStruct>>;

// The registry key of a tuple type.
std::string TupleKey(const abi::Type& t);

// Lower-cases the first byte of ToCamelCase(input); "" stays "", and a name
// made only of '_' gives "".
std::string decapitalise(std::string_view input);

std::string bindBasicTypeGo(const abi::Type& t);
std::string bindBasicTypeJava(const abi::Type& t);
std::string bindTypeGo(const abi::Type& t, StructRegistry& structs);
std::string bindTypeJava(const abi::Type& t, StructRegistry& structs);
std::string bindTopicTypeGo(const abi::Type& t, StructRegistry& structs);
std::string bindTopicTypeJava(const abi::Type& t, StructRegistry& structs);
// Also register every tuple met, inner tuples first.
std::string bindStructTypeGo(const abi::Type& t, StructRegistry& structs);
std::string bindStructTypeJava(const abi::Type& t, StructRegistry& structs);
// The name the Java client library's interface accessors are formed with
// ("set" + name, "get" + name, "setDefault" + name).
std::string namedTypeJava(const std::string& javaName, const abi::Type& t);

// The per-language tables. Built once (Init() builds them at start-up),
// read-only afterwards, any thread. LangObjC has no entry in any of them.
using TypeFunc = std::function<std::string(const abi::Type&, StructRegistry&)>;
using NamedTypeFunc = std::function<std::string(const std::string&, const abi::Type&)>;
using NormalizeFunc = std::function<std::string(std::string_view)>;
const std::map<Lang, TypeFunc>& bindType();
const std::map<Lang, TypeFunc>& bindTopicType();
const std::map<Lang, TypeFunc>& bindStructType();
// The LangGo entry is never meant to be called: it stops the process with
// "this shouldn't be needed".
const std::map<Lang, NamedTypeFunc>& namedType();
const std::map<Lang, NormalizeFunc>& methodNormalizer();
// The binding templates' texts.
const std::map<Lang, std::string_view>& tmplSource();

inline constexpr common::errors::FixedError ErrNoCode{"no contract code at given address"};
inline constexpr common::errors::FixedError ErrNoPendingState{
    "backend does not support pending state"};
inline constexpr common::errors::FixedError ErrNoCodeAfterDeploy{
    "no contract code after deployment"};

// Identities of the values a binding converts; no code of this tool reads them.
extern const std::type_index reflectHash;
extern const std::type_index reflectAddress;
extern const std::type_index reflectBigInt;

// Compiles the patterns and builds the tables; part of the process's start-up.
void Init();

}  // namespace state::accounts::abi::bind
