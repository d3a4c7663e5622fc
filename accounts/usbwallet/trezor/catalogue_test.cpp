// MessageType and its flags as the descriptor holds them, the extensions,
// and the compressed descriptors of the four units with their paths.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/usbwallet/trezor/trezor.h"

namespace state::accounts::usbwallet::trezor {
namespace {

namespace pb = google::protobuf;

// Addresses, so a walk reaches the catalogue's own objects. kMessagesUnit carries no messages, and
// a loop over messages passes it by.
const Unit* const kUnits[] = {&kCommonUnit, &kEthereumUnit, &kManagementUnit, &kMessagesUnit};

// Inflates a gzip stream 4096 bytes at a time, so the output size need not be known beforehand.
// The checks are EXPECT because ASSERT expands to a bare return, which does not compile in a
// function returning a value; a bad stream still returns what was inflated before the fault.
std::string Gunzip(std::span<const uint8_t> in) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper alone; zlib-wrapped
  // data would fail in inflate.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    // Z_OK means there may be more to do. The loop ends on Z_STREAM_END or on an error; input that
    // stops early gives Z_BUF_ERROR once no progress is possible, so it cannot spin.
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out counts the bytes left free, so a last round leaving 96 free appends 4096 - 96 =
    // 4000 bytes.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END) << "not a complete gzip stream";
  return out;
}

pb::FileDescriptorProto Decompress(std::span<const uint8_t> compressed) {
  pb::FileDescriptorProto file;
  EXPECT_TRUE(file.ParseFromString(Gunzip(compressed)));
  return file;
}

// The flags of one MessageType value, read from its options.
struct Flags {
  // The first four say which way a message travels, the last three are further marks. FlagsOf
  // fills them by position, and since all are bool, a swapped pair would still compile.
  bool in, out, debugIn, debugOut, tiny, bootloader, noFsm;
};

Flags FlagsOf(const pb::EnumValueDescriptor* v) {
  const pb::EnumValueOptions& o = v->options();
  // An option the value does not carry reads as the extension's default; the direction sum checked
  // below counts on that being false.
  return {o.GetExtension(messages::wire_in),       o.GetExtension(messages::wire_out),
          o.GetExtension(messages::wire_debug_in), o.GetExtension(messages::wire_debug_out),
          o.GetExtension(messages::wire_tiny),     o.GetExtension(messages::wire_bootloader),
          o.GetExtension(messages::wire_no_fsm)};
}

// Joins the words of the set flags with spaces: in and debug-out together give "in debug-out".
// With none set the empty string is returned before size() - 1 could wrap around.
std::string Direction(const Flags& f) {
  std::string d;
  if (f.in) d += "in ";
  if (f.out) d += "out ";
  if (f.debugIn) d += "debug-in ";
  if (f.debugOut) d += "debug-out ";
  return d.empty() ? d : d.substr(0, d.size() - 1);
}

const pb::EnumDescriptor* MessageTypeDescriptor() { return messages::MessageType_descriptor(); }

TEST(MessageType, ValuesAreUniqueAndEachHasOneDirection) {
  const pb::EnumDescriptor* mt = MessageTypeDescriptor();
  ASSERT_EQ(mt->value_count(), 193);
  std::set<std::string> names;
  std::set<int> numbers;
  for (int i = 0; i < mt->value_count(); i++) {
    const pb::EnumValueDescriptor* v = mt->value(i);
    SCOPED_TRACE(v->name());
    EXPECT_TRUE(names.insert(v->name()).second) << "name repeated";
    EXPECT_TRUE(numbers.insert(v->number()).second) << "number repeated";
    // rfind from position 0 can match only at the start, so 0 means the name begins with the
    // prefix.
    EXPECT_EQ(v->name().rfind("MessageType_", 0), 0u);
    const Flags f = FlagsOf(v);
    // Bools add as ints, so a sum of 1 rules out a value with no direction as well as one with
    // two; on failure Direction prints which were set.
    EXPECT_EQ(f.in + f.out + f.debugIn + f.debugOut, 1) << Direction(f);
  }
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), 709);

  // The tables start-up builds come from the generated arrays, in declaration order.
  const EnumTable& table = EnumOf<messages::MessageType>::Table();
  // Fatal, because the loop below indexes Names() up to the enum's own count, which was pinned to
  // 193 above.
  ASSERT_EQ(table.Names().size(), 193u);
  for (int i = 0; i < mt->value_count(); i++) {
    EXPECT_EQ(table.Names()[i], mt->value(i)->name());
    EXPECT_EQ(table.Numbers()[i], mt->value(i)->number());
  }
}

// Whole sets are compared, so a value that gains a mark fails just like one that loses it. Each
// noFsm name is also a tiny one, while the bootloader names are in neither other set.
TEST(MessageType, MarksBeyondTheDirection) {
  std::set<std::string> tiny, bootloader, noFsm;
  const pb::EnumDescriptor* mt = MessageTypeDescriptor();
  for (int i = 0; i < mt->value_count(); i++) {
    const Flags f = FlagsOf(mt->value(i));
    if (f.tiny) tiny.insert(mt->value(i)->name());
    if (f.bootloader) bootloader.insert(mt->value(i)->name());
    if (f.noFsm) noFsm.insert(mt->value(i)->name());
  }
  EXPECT_EQ(tiny, (std::set<std::string>{
                      "MessageType_Initialize", "MessageType_PinMatrixAck", "MessageType_Cancel",
                      "MessageType_ButtonAck", "MessageType_PassphraseAck",
                      "MessageType_PassphraseStateAck", "MessageType_DebugLinkDecision",
                      "MessageType_DebugLinkGetState"}));
  EXPECT_EQ(bootloader,
            (std::set<std::string>{"MessageType_FirmwareErase", "MessageType_FirmwareUpload",
                                   "MessageType_FirmwareRequest", "MessageType_SelfTest"}));
  EXPECT_EQ(noFsm,
            (std::set<std::string>{"MessageType_PinMatrixAck", "MessageType_ButtonAck",
                                   "MessageType_PassphraseAck", "MessageType_PassphraseStateAck",
                                   "MessageType_DebugLinkDecision"}));
}

TEST(MessageType, SamplesAcrossTheGroups) {
  struct Case {
    const char* name;
    int number;
    const char* direction;
  };
  // Numbers do not follow the groups: Ethereum values sit at 65 and 66 as well as at 450 and 451,
  // so each row states its own number and direction.
  const Case cases[] = {
      {"MessageType_Initialize", 0, "in"},
      {"MessageType_PassphraseStateRequest", 77, "out"},
      {"MessageType_FirmwareRequest", 8, "out"},
      {"MessageType_CosiSignature", 74, "out"},
      {"MessageType_DebugLinkState", 102, "debug-out"},
      {"MessageType_DebugLinkFlashErase", 113, "debug-in"},
      {"MessageType_EthereumGetPublicKey", 450, "in"},
      {"MessageType_EthereumPublicKey", 451, "out"},
      {"MessageType_EthereumVerifyMessage", 65, "in"},
      {"MessageType_EthereumMessageSignature", 66, "out"},
      {"MessageType_NEMDecryptedMessage", 76, "out"},
      {"MessageType_LiskPublicKey", 122, "out"},
      {"MessageType_StellarBumpSequenceOp", 221, "in"},
      {"MessageType_StellarSignedTx", 230, "out"},
      {"MessageType_CardanoTxAck", 309, "in"},
      {"MessageType_OntologySignedOntIdAddAttributes", 361, "out"},
      {"MessageType_RippleSignedTx", 403, "in"},  // in, unlike its neighbours
      {"MessageType_MoneroGetAddress", 540, "in"},
      {"MessageType_DebugMoneroDiagRequest", 546, "in"},
      {"MessageType_MoneroLiveRefreshFinalAck", 557, "out"},
      {"MessageType_EosTxActionAck", 604, "in"},
      {"MessageType_BinanceSignedTx", 709, "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pb::EnumValueDescriptor* v = MessageTypeDescriptor()->FindValueByName(c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number(), c.number);
    EXPECT_EQ(Direction(FlagsOf(v)), c.direction);
  }
}

TEST(MessageType, MoneroTransactionAndKeyImageValuesAreAllOut) {
  int seen = 0;
  const pb::EnumDescriptor* mt = MessageTypeDescriptor();
  for (int i = 0; i < mt->value_count(); i++) {
    const pb::EnumValueDescriptor* v = mt->value(i);
    if (v->number() < 501 || v->number() > 535) continue;
    seen++;
    EXPECT_EQ(Direction(FlagsOf(v)), "out") << v->name();
    EXPECT_EQ(v->name().rfind("MessageType_Monero", 0), 0u) << v->name();
  }
  // The range holds 35 numbers, both ends included, and 24 of them are in use. Without this count
  // the loop would also pass if it matched nothing.
  EXPECT_EQ(seen, 24);
}

// Goes from the messages to the enum by building the value's name: EthereumSignTx looks up
// MessageType_EthereumSignTx. A newly held message needs a value, a higher count below and, if the
// device sends it, a place in sentByDevice.
TEST(MessageType, EachHeldMessageHasItsValue) {
  // What the device sends is out; everything else the host sends, in.
  const std::set<std::string> sentByDevice = {"Success",           "Failure",
                                              "ButtonRequest",     "PinMatrixRequest",
                                              "PassphraseRequest", "PassphraseStateRequest",
                                              "EthereumPublicKey", "EthereumAddress",
                                              "EthereumTxRequest", "EthereumMessageSignature",
                                              "Features",          "Entropy",
                                              "EntropyRequest",    "WordRequest"};
  std::set<std::string> held;
  for (const Unit* unit : kUnits) {
    for (PrototypeFn prototype : unit->messages) {
      const std::string name = prototype().GetDescriptor()->name();
      held.insert(name);
      const pb::EnumValueDescriptor* v =
          MessageTypeDescriptor()->FindValueByName("MessageType_" + name);
      // HDNodeType travels inside other records, as the node of LoadDevice or EthereumPublicKey,
      // and has no value of its own. Its name is already in held, so it still counts below.
      if (name == "HDNodeType") {
        EXPECT_EQ(v, nullptr);
        continue;
      }
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(Direction(FlagsOf(v)), sentByDevice.count(name) ? "out" : "in") << name;
    }
  }
  // held is a set, so reaching 11 + 10 + 21 = 42 also shows that no short name occurs in two
  // units.
  EXPECT_EQ(held.size(), 42u);
  EXPECT_EQ(messages::MessageType_EthereumSignTx, 58);
}

TEST(Extensions, DescribeTheSevenFlags) {
  struct Case {
    const ExtensionDesc& ext;
    int number;
    const char* shortName;
  };
  const Case cases[] = {
      {E_WireIn, messages::wire_in.number(), "wire_in"},
      {E_WireOut, messages::wire_out.number(), "wire_out"},
      {E_WireDebugIn, messages::wire_debug_in.number(), "wire_debug_in"},
      {E_WireDebugOut, messages::wire_debug_out.number(), "wire_debug_out"},
      {E_WireTiny, messages::wire_tiny.number(), "wire_tiny"},
      {E_WireBootloader, messages::wire_bootloader.number(), "wire_bootloader"},
      {E_WireNoFsm, messages::wire_no_fsm.number(), "wire_no_fsm"},
  };
  // Field numbers run without a gap in the order of the rows, from 50002 for wire_in to 50008 for
  // wire_no_fsm, so the rows cannot be reordered.
  int expected = 50002;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortName);
    EXPECT_EQ(c.number, expected);
    // Both number checks need the same value, so the increment belongs in the second; in the first
    // it would make this one compare against one too many.
    EXPECT_EQ(c.ext.field, expected++);
    EXPECT_EQ(c.ext.shortName, c.shortName);
    EXPECT_EQ(c.ext.name, std::string("hw.trezor.messages.") + c.shortName);
    EXPECT_EQ(c.ext.extendedType, "google.protobuf.EnumValueOptions");
    EXPECT_EQ(c.ext.valueType, "bool");
    EXPECT_EQ(c.ext.wireType, "varint");
    EXPECT_EQ(c.ext.label, "optional");
    EXPECT_EQ(c.ext.file, "messages.proto");
  }
  EXPECT_EQ(kMessagesUnit.extensions.size(), 7u);
  // Addresses are compared, not contents: the unit's list starts at the E_WireIn object itself
  // rather than at a copy.
  EXPECT_EQ(&kMessagesUnit.extensions[0], &E_WireIn);
}

TEST(Descriptors, DecompressToTheUnits) {
  struct Case {
    const Unit& unit;
    const char* file;
    const char* package;
    std::vector<std::string> imports;
    int messages;
  };
  const Case cases[] = {
      {kCommonUnit, "messages-common.proto", "hw.trezor.messages.common", {}, 11},
      {kEthereumUnit,
       "messages-ethereum.proto",
       "hw.trezor.messages.ethereum",
       {"messages-common.proto"},
       10},
      {kManagementUnit,
       "messages-management.proto",
       "hw.trezor.messages.management",
       {"messages-common.proto"},
       21},
      {kMessagesUnit,
       "messages.proto",
       "hw.trezor.messages",
       {"google/protobuf/descriptor.proto"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.unit.file, c.file);
    EXPECT_EQ(c.unit.package, c.package);
    EXPECT_EQ(UnitByFile(c.file), &c.unit);
    const pb::FileDescriptorProto file = Decompress(c.unit.descriptor);
    EXPECT_EQ(file.name(), c.file);
    EXPECT_EQ(file.package(), c.package);
    EXPECT_EQ(std::vector<std::string>(file.dependency().begin(), file.dependency().end()),
              c.imports);
    EXPECT_EQ(file.message_type_size(), c.messages);
    EXPECT_EQ(static_cast<int>(c.unit.messages.size()), c.messages);

    // The same record the runtime's own pool gives, JSON names included.
    const pb::FileDescriptor* runtime =
        pb::DescriptorPool::generated_pool()->FindFileByName(c.file);
    ASSERT_NE(runtime, nullptr);
    pb::FileDescriptorProto expected;
    runtime->CopyTo(&expected);
    // CopyTo leaves the JSON names out, so without this second step the comparison would fail for
    // the units that have fields.
    runtime->CopyJsonNameTo(&expected);
    // Both sides are serialised afresh by the same runtime, so the result does not depend on how
    // the descriptor was compressed.
    EXPECT_EQ(file.SerializeAsString(), expected.SerializeAsString());
    for (const auto& m : file.message_type()) {
      for (const auto& f : m.field()) EXPECT_TRUE(f.has_json_name()) << m.name() << "." << f.name();
    }
  }
  // A file name that no unit has gives null, the case Descriptor() turns into an empty span.
  EXPECT_EQ(UnitByFile("messages-bitcoin.proto"), nullptr);
}

TEST(Descriptors, JsonNamesAndDefaultsAsText) {
  const pb::FileDescriptorProto ethereum = Decompress(kEthereumUnit.descriptor);
  const pb::FileDescriptorProto management = Decompress(kManagementUnit.descriptor);
  const pb::FileDescriptorProto common = Decompress(kCommonUnit.descriptor);
  // Searches the top-level messages and returns a copy of the field's record. A miss records a
  // failure and returns an empty record, so the remaining lookups still run.
  auto field = [](const pb::FileDescriptorProto& file, const std::string& message,
                  const std::string& name) {
    for (const auto& m : file.message_type()) {
      if (m.name() != message) continue;
      for (const auto& f : m.field()) {
        if (f.name() == name) return f;
      }
    }
    ADD_FAILURE() << message << "." << name << " not found";
    return pb::FieldDescriptorProto();
  };
  // JSON names drop each underscore and capitalise the letter after it, so address_n becomes
  // addressN; toHex has no underscore and stays as it is.
  EXPECT_EQ(field(ethereum, "EthereumSignTx", "address_n").json_name(), "addressN");
  EXPECT_EQ(field(ethereum, "EthereumSignTx", "toHex").json_name(), "toHex");
  EXPECT_EQ(field(ethereum, "EthereumSignTx", "toHex").number(), 11);
  EXPECT_EQ(field(ethereum, "EthereumAddress", "addressBin").json_name(), "addressBin");
  EXPECT_EQ(field(common, "HDNodeType", "child_num").json_name(), "childNum");
  EXPECT_EQ(field(management, "SetU2FCounter", "u2f_counter").json_name(), "u2fCounter");
  EXPECT_EQ(field(management, "ResetDevice", "strength").default_value(), "256");
  EXPECT_EQ(field(management, "ResetDevice", "language").default_value(), "english");
  EXPECT_FALSE(field(management, "Features", "language").has_default_value());
  // The leading dot marks a fully qualified name. An enum declared inside a message is reached
  // through that message, as in WordRequest.WordRequestType below.
  EXPECT_EQ(field(management, "LoadDevice", "node").type_name(),
            ".hw.trezor.messages.common.HDNodeType");
  EXPECT_EQ(field(management, "WordRequest", "type").type_name(),
            ".hw.trezor.messages.management.WordRequest.WordRequestType");
}

TEST(Descriptors, EveryMessagePathNamesItsMessage) {
  for (const Unit* unit : kUnits) {
    const pb::FileDescriptorProto file = Decompress(unit->descriptor);
    for (size_t i = 0; i < unit->messages.size(); i++) {
      const pb::Message& m = unit->messages[i]();
      const DescriptorRef ref = Descriptor(m);
      // Pointers are compared, so ref.file must be the unit's own bytes and not an equal copy.
      EXPECT_EQ(ref.file.data(), unit->descriptor.data()) << m.GetTypeName();
      // The braces build a one-element vector holding i. The check is fatal because path[0] serves
      // as an index on the next line.
      ASSERT_EQ(ref.path, std::vector<int>{static_cast<int>(i)}) << m.GetTypeName();
      EXPECT_EQ(file.message_type(ref.path[0]).name(), m.GetDescriptor()->name());
    }
  }
  // These are the last messages of their units, at the count less one: 11 messages end at index
  // 10, 10 at 9 and 21 at 20.
  EXPECT_EQ(Descriptor(messages::common::HDNodeType()).path, std::vector<int>{10});
  EXPECT_EQ(Descriptor(messages::ethereum::EthereumVerifyMessage()).path, std::vector<int>{9});
  EXPECT_EQ(Descriptor(messages::management::SetU2FCounter()).path, std::vector<int>{20});
}

TEST(Descriptors, EnumPaths) {
  struct Case {
    DescriptorRef ref;
    const Unit& unit;
    // The index of the message declaring the enum, then the enum's index inside that message: {18,
    // 0} is the first enum of message 18 in the management unit.
    std::vector<int> path;
    const char* name;
  };
  const Case cases[] = {
      {EnumDescriptor(messages::common::Failure_FailureType()), kCommonUnit, {1, 0}, "FailureType"},
      {EnumDescriptor(messages::common::ButtonRequest_ButtonRequestType()),
       kCommonUnit,
       {2, 0},
       "ButtonRequestType"},
      {EnumDescriptor(messages::common::PinMatrixRequest_PinMatrixRequestType()),
       kCommonUnit,
       {4, 0},
       "PinMatrixRequestType"},
      {EnumDescriptor(messages::management::ApplySettings_PassphraseSourceType()),
       kManagementUnit,
       {4, 0},
       "PassphraseSourceType"},
      {EnumDescriptor(messages::management::RecoveryDevice_RecoveryDeviceType()),
       kManagementUnit,
       {17, 0},
       "RecoveryDeviceType"},
      {EnumDescriptor(messages::management::WordRequest_WordRequestType()),
       kManagementUnit,
       {18, 0},
       "WordRequestType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ref.file.data(), c.unit.descriptor.data());
    ASSERT_EQ(c.ref.path, c.path);
    const pb::FileDescriptorProto file = Decompress(c.ref.file);
    EXPECT_EQ(file.message_type(c.path[0]).enum_type(c.path[1]).name(), c.name);
  }
}

}  // namespace
}  // namespace state::accounts::usbwallet::trezor
