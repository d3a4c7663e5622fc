/*
 * Checks the Go and Java names produced for ABI types, the records registered for tuples, and the
 * per-language tables. Types are built by hand through two small helpers, with their text supplied
 * or joined from their members, so no ABI parser is involved. Most checks pass a type and a
 * StructRegistry to a naming function and compare the returned name; the tuple tests then look
 * into the registry as well. Since a registry remembers records between calls, where each one is
 * created decides which names and counts are expected.
 */
#include <gtest/gtest.h>

#include "accounts/abi/bind/bind.h"

namespace state::accounts::abi::bind {
namespace {

using TypePtr = std::shared_ptr<const abi::Type>;

// The text is what String() returns, and nothing here checks it against kind, size or elem, so a
// new row must keep them consistent. Arrays and fixed bytes need size; arrays and slices need
// elem.
TypePtr T(uint8_t kind, std::string text, int size = 0, TypePtr elem = nullptr) {
  return std::make_shared<const abi::Type>(
      abi::Type{.Elem = std::move(elem), .Size = size, .T = kind, .stringKind = std::move(text)});
}

TypePtr Tuple(std::string rawName, std::vector<TypePtr> elems, std::vector<std::string> names) {
  std::string text = "(";
  // The text is joined before elems is moved into the Type below. Members uint8 and bytes give
  // "(uint8,bytes)".
  for (size_t i = 0; i < elems.size(); ++i) text += (i ? "," : "") + elems[i]->String();
  text += ")";
  return std::make_shared<const abi::Type>(abi::Type{.T = abi::TupleTy,
                                                     .stringKind = text,
                                                     .TupleRawName = std::move(rawName),
                                                     .TupleElems = std::move(elems),
                                                     .TupleRawNames = std::move(names)});
}

TEST(Decapitalise, LowersTheFirstByteOfTheCamelCaseName) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""}, {"Foo_bar", "fooBar"}, {"_x_y", "xY"}, {"___", ""}, {"URL", "uRL"}, {"9a", "9a"},
  };
  // "_x_y" becomes "XY" and then "xY"; only one byte is lowered, so "URL" gives "uRL".
  for (const auto& c : cases) EXPECT_EQ(decapitalise(c.in), c.want) << c.in;
}

// One row per type: its Go and Java names as a plain type and as an indexed
// event argument.
TEST(BindType, NamesEveryKindInBothLanguages) {
  struct Case {
    TypePtr t;
    std::string goName, javaName, goTopic, javaTopic;
  } cases[] = {
      {T(abi::IntTy, "int8"), "int8", "byte", "int8", "byte"},
      {T(abi::IntTy, "int16"), "int16", "short", "int16", "short"},
      {T(abi::IntTy, "int32"), "int32", "int", "int32", "int"},
      {T(abi::IntTy, "int64"), "int64", "long", "int64", "long"},
      {T(abi::IntTy, "int24"), "*big.Int", "BigInt", "*big.Int", "BigInt"},
      {T(abi::IntTy, "int"), "*big.Int", "BigInt", "*big.Int", "BigInt"},
      {T(abi::UintTy, "uint8"), "uint8", "BigInt", "uint8", "BigInt"},
      {T(abi::UintTy, "uint64"), "uint64", "BigInt", "uint64", "BigInt"},
      {T(abi::UintTy, "uint256"), "*big.Int", "BigInt", "*big.Int", "BigInt"},
      // An integer kind whose text the pattern cannot read.
      {T(abi::IntTy, "word"), "*big.Int", "word", "*big.Int", "word"},
      {T(abi::BoolTy, "bool"), "bool", "boolean", "bool", "boolean"},
      {T(abi::StringTy, "string"), "string", "String", "common.Hash", "Hash"},
      {T(abi::AddressTy, "address"), "common.Address", "Address", "common.Address", "Address"},
      {T(abi::FixedBytesTy, "bytes32", 32), "[32]byte", "byte[]", "[32]byte", "Hash"},
      {T(abi::BytesTy, "bytes"), "[]byte", "byte[]", "common.Hash", "Hash"},
      {T(abi::FunctionTy, "function"), "[24]byte", "byte[24]", "[24]byte", "byte[24]"},
      {T(abi::HashTy, "hash"), "hash", "hash", "hash", "hash"},
      {T(abi::FixedPointTy, "fixed128x18"), "fixed128x18", "fixed128x18", "fixed128x18",
       "fixed128x18"},
      {T(abi::ArrayTy, "address[3]", 3, T(abi::AddressTy, "address")), "[3]common.Address",
       "Addresses", "[3]common.Address", "Addresses"},
      {T(abi::SliceTy, "bytes[]", 0, T(abi::BytesTy, "bytes")), "[][]byte", "Binaries", "[][]byte",
       "Binaries"},
      {T(abi::SliceTy, "uint256[]", 0, T(abi::UintTy, "uint256")), "[]*big.Int", "BigInts",
       "[]*big.Int", "BigInts"},
      {T(abi::ArrayTy, "string[2]", 2, T(abi::StringTy, "string")), "[2]string", "Strings",
       "[2]string", "Strings"},
      {T(abi::SliceTy, "bool[]", 0, T(abi::BoolTy, "bool")), "[]bool", "Bools", "[]bool", "Bools"},
      {T(abi::SliceTy, "int32[]", 0, T(abi::IntTy, "int32")), "[]int32", "int[]", "[]int32",
       "int[]"},
      {T(abi::ArrayTy, "uint8[][2]", 2, T(abi::SliceTy, "uint8[]", 0, T(abi::UintTy, "uint8"))),
       "[2][]uint8", "BigInts[]", "[2][]uint8", "BigInts[]"},
  };
  for (const auto& c : cases) {
    // A fresh registry per row, shared by the six calls, lets the last check show that none of
    // them registered anything.
    StructRegistry structs;
    const std::string& text = c.t->String();
    EXPECT_EQ(bindTypeGo(*c.t, structs), c.goName) << text;
    EXPECT_EQ(bindTypeJava(*c.t, structs), c.javaName) << text;
    EXPECT_EQ(bindTopicTypeGo(*c.t, structs), c.goTopic) << text;
    EXPECT_EQ(bindTopicTypeJava(*c.t, structs), c.javaTopic) << text;
    // Without tuples the struct-type functions name like the plain ones and
    // register nothing.
    EXPECT_EQ(bindStructTypeGo(*c.t, structs), c.goName) << text;
    EXPECT_EQ(bindStructTypeJava(*c.t, structs), c.javaName) << text;
    EXPECT_TRUE(structs.empty()) << text;
  }
}

// Asks only for the outer tuple, so the inner one must be registered through the recursion. The
// inner one is named while the registry is empty and gets 0; the outer one is named at size 1.
TEST(BindStructType, RegistersInnerTuplesFirstAndNumbersByRegistrySize) {
  TypePtr inner =
      Tuple("", {T(abi::UintTy, "uint8"), T(abi::BytesTy, "bytes")}, {"first_value", "data"});
  TypePtr outer = Tuple("", {inner, T(abi::AddressTy, "address")}, {"inner", "_owner"});

  // Hides the enum Lang inside this test. Expected names are spelled out per language because the
  // prefix, the field casing and the integer types differ.
  struct Lang {
    std::string_view name;
    TypeFunc structType, plainType;
    std::string innerName, outerName, innerField0, outerField1, innerType0;
  } langs[] = {
      {"go", bindStructTypeGo, bindTypeGo, "Struct0", "Struct1", "FirstValue", "Owner", "uint8"},
      {"java", bindStructTypeJava, bindTypeJava, "Class0", "Class1", "firstValue", "owner",
       "BigInt"},
  };
  for (const auto& l : langs) {
    // Each language needs its own registry: the key holds no language, so a shared one would hand
    // the Go names to the Java functions.
    StructRegistry structs;
    EXPECT_EQ(l.structType(*outer, structs), l.outerName) << l.name;
    ASSERT_EQ(structs.size(), 2u) << l.name;
    // The references stay valid through the later calls, because std::map does not move its
    // entries and nothing is erased.
    const auto& innerRec = structs.at(TupleKey(*inner));
    const auto& outerRec = structs.at(TupleKey(*outer));
    EXPECT_EQ(innerRec->Name, l.innerName) << l.name;
    EXPECT_EQ(innerRec->Fields.at(0)->Name, l.innerField0) << l.name;
    EXPECT_EQ(innerRec->Fields.at(0)->Type, l.innerType0) << l.name;
    // SolKind keeps the ABI type, so the same text is expected in both languages.
    EXPECT_EQ(innerRec->Fields.at(1)->SolKind.String(), "bytes") << l.name;
    EXPECT_EQ(outerRec->Fields.at(0)->Type, l.innerName) << l.name;
    EXPECT_EQ(outerRec->Fields.at(1)->Name, l.outerField1) << l.name;
    // Met again, by either kind of function: its name, nothing registered.
    EXPECT_EQ(l.structType(*outer, structs), l.outerName) << l.name;
    // The plain function hands a tuple to its language's struct-type function, which finds the key
    // and returns the stored name.
    EXPECT_EQ(l.plainType(*inner, structs), l.innerName) << l.name;
    EXPECT_EQ(structs.size(), 2u) << l.name;
  }
}

TEST(BindStructType, NamedTuplesSlicesOfTuplesAndUnregisteredTuples) {
  TypePtr point = Tuple("Point", {T(abi::IntTy, "int64"), T(abi::IntTy, "int64")}, {"x", "y"});
  // The slice itself gets no record; only point does, under "Point(int64,int64)".
  TypePtr points = T(abi::SliceTy, point->String() + "[]", 0, point);
  {
    StructRegistry structs;
    EXPECT_EQ(bindStructTypeGo(*points, structs), "[]Point");
    EXPECT_EQ(structs.at(TupleKey(*point))->Fields.at(1)->Name, "Y");
  }
  {
    StructRegistry structs;
    // JavaListName has no special plural for "Point", so "[]" is appended.
    EXPECT_EQ(bindStructTypeJava(*points, structs), "Point[]");
    EXPECT_EQ(structs.at(TupleKey(*point))->Fields.at(0)->Type, "long");
  }
  // A tuple the plain or topic functions meet first is registered on the spot.
  TypePtr pair = Tuple("", {T(abi::BoolTy, "bool")}, {"ok"});
  StructRegistry structs;
  EXPECT_EQ(bindTopicTypeGo(*pair, structs), "Struct0");
  // The Go call above made the record. The Java function finds it by the same key and returns its
  // stored name, so the result is "Struct0[]" and not "Class0[]".
  EXPECT_EQ(bindTypeJava(*T(abi::ArrayTy, "(bool)[2]", 2, pair), structs), "Struct0[]");
  EXPECT_EQ(structs.size(), 1u);
  // Same members under another declared name is another record.
  TypePtr named = Tuple("Flag", {T(abi::BoolTy, "bool")}, {"ok"});
  // The key is "Flag(bool)" where that of pair was "(bool)".
  EXPECT_EQ(bindTypeGo(*named, structs), "Flag");
  EXPECT_EQ(structs.size(), 2u);
}

TEST(NamedTypeJava, AccessorNames) {
  // No row holds a tuple, so this stays empty; bindTypeJava needs it as an argument.
  StructRegistry structs;
  struct Case {
    TypePtr t;
    std::string want;
  } cases[] = {
      {T(abi::SliceTy, "int32[]", 0, T(abi::IntTy, "int32")), "Int32s"},
      {T(abi::ArrayTy, "uint64[4]", 4, T(abi::UintTy, "uint64")), "Uint64s"},
      {T(abi::UintTy, "uint8"), "Uint8"},
      {T(abi::IntTy, "int64"), "Int64"},
      {T(abi::UintTy, "uint256"), "BigInt"},
      {T(abi::IntTy, "int24"), "BigInt"},
      {T(abi::BytesTy, "bytes"), "Binary"},
      {T(abi::FixedBytesTy, "bytes32", 32), "Binary"},
      {T(abi::BoolTy, "bool"), "Bool"},
      {T(abi::StringTy, "string"), "String"},
      {T(abi::AddressTy, "address"), "Address"},
  };
  for (const auto& c : cases) {
    // Chains the two functions so that namedTypeJava gets the matching Java name: uint64[4] first
    // gives "BigInts", then its ABI text leads to "Uint64s".
    EXPECT_EQ(namedTypeJava(bindTypeJava(*c.t, structs), *c.t), c.want) << c.t->String();
  }
}

TEST(Tables, OneEntryPerLanguageButObjC) {
  Init();
  StructRegistry structs;
  abi::Type s{.T = abi::StringTy, .stringKind = "string"};
  EXPECT_EQ(bindType().at(LangGo)(s, structs), "string");
  EXPECT_EQ(bindType().at(LangJava)(s, structs), "String");
  EXPECT_EQ(bindTopicType().at(LangGo)(s, structs), "common.Hash");
  EXPECT_EQ(bindTopicType().at(LangJava)(s, structs), "Hash");
  EXPECT_EQ(bindStructType().at(LangJava)(s, structs), "String");
  // The Java name alone decides here; s is a string type and its text is not looked at.
  EXPECT_EQ(namedType().at(LangJava)("boolean", s), "Bool");
  EXPECT_EQ(methodNormalizer().at(LangGo)("balance_of"), "BalanceOf");
  EXPECT_EQ(methodNormalizer().at(LangJava)("balance_of"), "balanceOf");
  EXPECT_FALSE(tmplSource().at(LangGo).empty());
  EXPECT_FALSE(tmplSource().at(LangJava).empty());
  // A map's count is 0 or 1, so a zero sum proves that each of the six tables lacks the language.
  EXPECT_EQ(bindType().count(LangObjC) + bindTopicType().count(LangObjC) +
                bindStructType().count(LangObjC) + namedType().count(LangObjC) +
                methodNormalizer().count(LangObjC) + tmplSource().count(LangObjC),
            0u);
  EXPECT_EQ(common::errors::Error(ErrNoCode).Message(), "no contract code at given address");
  EXPECT_EQ(common::errors::Error(ErrNoPendingState).Message(),
            "backend does not support pending state");
  EXPECT_EQ(common::errors::Error(ErrNoCodeAfterDeploy).Message(),
            "no contract code after deployment");
}

TEST(TablesDeathTest, GoNamedTypeIsNeverMeantToRun) {
  abi::Type s{.T = abi::StringTy, .stringKind = "string"};
  // EXPECT_DEATH runs the call in a child process and matches the message against its error
  // output, so the test process itself survives.
  EXPECT_DEATH(namedType().at(LangGo)("string", s), "this shouldn't be needed");
}

}  // namespace
}  // namespace state::accounts::abi::bind
