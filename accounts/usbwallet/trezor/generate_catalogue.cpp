// Build tool: reads the descriptor sets protoc wrote for the four definition
// units and writes catalogue_tables.h and catalogue_tables.cpp (see
// catalogue.h): the getters of every field, the enum traits and tables, the
// extension descriptions, the per-unit lists and the compressed descriptors.
//
//   generate_catalogue <output dir> <unit.desc>...
//
// The descriptor sets come in dependency order (a unit after the units it
// imports); the standard descriptor schema comes from the linked runtime.
// Anything the units use that the writers below do not know (another scalar
// type, a nested message, a repeated field other than uint32) stops the tool,
// so the tables never silently leave a field out.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;

[[noreturn]] void Die(const std::string& text) {
  std::cerr << "generate_catalogue: " << text << "\n";
  std::exit(1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot open " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) Die("cannot write " + path);
}

// gzip with a zero time stamp, so the same record always gives the same bytes.
std::string Gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Die("deflateInit2 failed");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) Die("deflate failed");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// "hw.trezor.messages.common" -> "::hw::trezor::messages::common".
std::string CppNamespace(const std::string& package) {
  std::string out = "::";
  for (char c : package) out += c == '.' ? std::string("::") : std::string(1, c);
  return out;
}

std::string CppMessage(const pb::Descriptor* d) {
  if (d->containing_type()) Die("nested message " + d->full_name() + " is not supported");
  return CppNamespace(d->file()->package()) + "::" + d->name();
}

// An enum declared in a message is named by the message, '_', the enum.
std::string JoinedEnumName(const pb::EnumDescriptor* e) {
  if (!e->containing_type()) return e->name();
  if (e->containing_type()->containing_type())
    Die("enum " + e->full_name() + " is nested too deeply");
  return e->containing_type()->name() + "_" + e->name();
}

std::string CppEnum(const pb::EnumDescriptor* e) {
  return CppNamespace(e->file()->package()) + "::" + JoinedEnumName(e);
}

// The generated accessor: the field name in lower case, '_' after a keyword.
std::string Accessor(const pb::FieldDescriptor* f) {
  static const std::set<std::string> kKeywords = {
      "alignas",  "alignof",  "and",      "asm",     "auto",      "bool",      "break",
      "case",     "catch",    "char",     "class",   "const",     "constexpr", "continue",
      "default",  "delete",   "do",       "double",  "else",      "enum",      "explicit",
      "export",   "extern",   "false",    "float",   "for",       "friend",    "goto",
      "if",       "inline",   "int",      "long",    "mutable",   "namespace", "new",
      "not",      "operator", "or",       "private", "protected", "public",    "register",
      "return",   "short",    "signed",   "sizeof",  "static",    "struct",    "switch",
      "template", "this",     "throw",    "true",    "try",       "typedef",   "typeid",
      "typename", "union",    "unsigned", "using",   "virtual",   "void",      "volatile",
      "while",    "xor"};
  std::string name = f->name();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kKeywords.count(name)) name += "_";
  return name;
}

// "Get" + the name with the first letter, each letter after '_' and each
// letter after a digit upper-cased, the underscores dropped: u2f_counter ->
// GetU2FCounter, addressBin -> GetAddressBin.
std::string GetterName(const std::string& field) {
  std::string out = "Get";
  bool upper = true;
  for (char c : field) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = std::isdigit(static_cast<unsigned char>(c)) != 0;
  }
  return out;
}

std::string CamelName(const std::string& snake) { return GetterName(snake).substr(3); }

// "messages-common.proto" -> "Common", "messages.proto" -> "Messages".
std::string UnitSymbol(const std::string& file) {
  std::string stem = file.substr(0, file.find('.'));
  size_t dash = stem.find('-');
  std::string part = dash == std::string::npos ? stem : stem.substr(dash + 1);
  return CamelName(part);
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string LabelText(const pb::FieldDescriptor* f) {
  switch (f->label()) {
    case pb::FieldDescriptor::LABEL_REQUIRED:
      return "required";
    case pb::FieldDescriptor::LABEL_REPEATED:
      return "repeated";
    default:
      return "optional";
  }
}

// What an absent field reads, for the getter's comment.
std::string DefaultText(const pb::FieldDescriptor* f) {
  if (f->is_repeated()) return "empty";
  switch (f->type()) {
    case pb::FieldDescriptor::TYPE_ENUM:
      return f->default_value_enum()->name() + " (" +
             std::to_string(f->default_value_enum()->number()) + ")";
    case pb::FieldDescriptor::TYPE_UINT32:
      return std::to_string(f->default_value_uint32());
    case pb::FieldDescriptor::TYPE_BOOL:
      return f->default_value_bool() ? "true" : "false";
    case pb::FieldDescriptor::TYPE_STRING:
      return f->has_default_value() ? Quoted(f->default_value_string()) : "empty";
    case pb::FieldDescriptor::TYPE_BYTES:
      return "empty";
    case pb::FieldDescriptor::TYPE_MESSAGE:
      return "nullptr";
    default:
      Die("field " + f->full_name() + " has an unsupported type");
  }
}

void WriteGetter(std::ostringstream& h, const pb::FieldDescriptor* f) {
  const std::string msg = CppMessage(f->containing_type());
  const std::string record = "(m ? *m : " + msg + "::default_instance())." + Accessor(f) + "()";
  std::string type, body;
  if (f->is_repeated()) {
    if (f->type() != pb::FieldDescriptor::TYPE_UINT32)
      Die("repeated field " + f->full_name() + " is not uint32");
    type = "std::span<const uint32_t>";
    body = "return catalogue_detail::List(" + record + ");";
  } else {
    switch (f->type()) {
      case pb::FieldDescriptor::TYPE_UINT32:
        type = "uint32_t";
        body = "return " + record + ";";
        break;
      case pb::FieldDescriptor::TYPE_BOOL:
        type = "bool";
        body = "return " + record + ";";
        break;
      case pb::FieldDescriptor::TYPE_ENUM:
        type = CppEnum(f->enum_type());
        body = "return " + record + ";";
        break;
      case pb::FieldDescriptor::TYPE_STRING:
        type = "std::string_view";
        body = "return " + record + ";";
        break;
      case pb::FieldDescriptor::TYPE_BYTES:
        type = "std::span<const uint8_t>";
        body = "return catalogue_detail::Bytes(" + record + ");";
        break;
      case pb::FieldDescriptor::TYPE_MESSAGE:
        type = "const " + CppMessage(f->message_type()) + "*";
        body = "return m && m->has_" + Accessor(f) + "() ? &m->" + Accessor(f) + "() : nullptr;";
        break;
      default:
        Die("field " + f->full_name() + " has an unsupported type");
    }
  }
  h << "// " << f->name() << " = " << f->number() << ", " << LabelText(f)
    << "; absent: " << DefaultText(f) << ".\n"
    << "inline " << type << " " << GetterName(f->name()) << "(const " << msg << "* m) {\n  " << body
    << "\n}\n";
}

std::string ByteArray(const std::string& bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); i++) {
    out << (i % 16 == 0 ? "\n    " : " ");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", static_cast<unsigned char>(bytes[i]));
    out << hex;
  }
  return out.str();
}

void WriteEnum(std::ostringstream& h, std::ostringstream& c, const pb::EnumDescriptor* e,
               const std::string& unitSymbol) {
  const std::string joined = JoinedEnumName(e);
  const std::string cpp = CppEnum(e);
  const std::string fullName = e->file()->package() + "." + joined;
  h << "template <>\nstruct EnumOf<" << cpp << "> {\n"
    << "  static constexpr std::string_view kName = " << Quoted(joined) << ";\n"
    << "  static constexpr std::string_view kFullName = " << Quoted(fullName) << ";\n"
    << "  static constexpr bool kMessageEnum = " << (e->containing_type() ? "true" : "false")
    << ";\n";
  if (e->containing_type()) {
    h << "  static constexpr std::array<int, 2> kPath = {" << e->containing_type()->index() << ", "
      << e->index() << "};\n";
  }
  h << "  static const EnumTable& Table();\n"
    << "  static const Unit& Owner() { return k" << unitSymbol << "Unit; }\n};\n\n";

  c << "constexpr std::string_view k" << joined << "Names[] = {";
  for (int i = 0; i < e->value_count(); i++) c << "\n    " << Quoted(e->value(i)->name()) << ",";
  c << "\n};\nconstexpr int32_t k" << joined << "Numbers[] = {";
  for (int i = 0; i < e->value_count(); i++)
    c << (i % 12 == 0 ? "\n    " : " ") << e->value(i)->number() << ",";
  c << "\n};\n";
}

void WriteUnit(std::ostringstream& h, std::ostringstream& c, std::ostringstream& defs,
               const pb::FileDescriptor* file) {
  const std::string sym = UnitSymbol(file->name());
  std::vector<const pb::EnumDescriptor*> enums;
  for (int i = 0; i < file->enum_type_count(); i++) enums.push_back(file->enum_type(i));
  for (int i = 0; i < file->message_type_count(); i++) {
    const pb::Descriptor* d = file->message_type(i);
    if (d->nested_type_count() > 0) Die("message " + d->full_name() + " nests messages");
    if (d->oneof_decl_count() > 0) Die("message " + d->full_name() + " has a oneof");
    for (int j = 0; j < d->enum_type_count(); j++) enums.push_back(d->enum_type(j));
  }
  if (file->service_count() > 0) Die(file->name() + " declares a service");

  h << "// ---- " << file->name() << " (" << file->package() << ")\n\n";
  for (const auto* e : enums) WriteEnum(h, c, e, sym);

  for (int i = 0; i < file->extension_count(); i++) {
    const pb::FieldDescriptor* x = file->extension(i);
    if (x->type() != pb::FieldDescriptor::TYPE_BOOL || x->is_repeated())
      Die("extension " + x->full_name() + " is not an optional bool");
    h << "extern const ExtensionDesc& E_" << CamelName(x->name()) << ";  // " << x->full_name()
      << " = " << x->number() << "\n";
  }
  if (file->extension_count() > 0) h << "\n";

  for (int i = 0; i < file->message_type_count(); i++) {
    const pb::Descriptor* d = file->message_type(i);
    h << "// " << d->name() << " (index " << i << ")\n";
    for (int j = 0; j < d->field_count(); j++) WriteGetter(h, d->field(j));
    h << "\n";
  }

  // Definitions: the tables of each enum, the per-unit lists, the descriptor.
  for (const auto* e : enums) {
    const std::string joined = JoinedEnumName(e);
    defs << "const EnumTable& EnumOf<" << CppEnum(e) << ">::Table() {\n"
         << "  // Never destroyed, like the registries that point at it.\n"
         << "  static const EnumTable* const table = new EnumTable(kName, kFullName, k" << joined
         << "Names, k" << joined << "Numbers);\n  return *table;\n}\n";
  }
  if (!enums.empty()) {
    c << "constexpr TableFn k" << sym << "Enums[] = {";
    for (const auto* e : enums) c << "\n    &EnumOf<" << CppEnum(e) << ">::Table,";
    c << "\n};\n";
  }
  if (file->message_type_count() > 0) {
    c << "constexpr PrototypeFn k" << sym << "Messages[] = {";
    for (int i = 0; i < file->message_type_count(); i++) {
      c << "\n    []() -> const google::protobuf::Message& { return "
        << CppMessage(file->message_type(i)) << "::default_instance(); },";
    }
    c << "\n};\n";
  }
  if (file->extension_count() > 0) {
    c << "constexpr ExtensionDesc k" << sym << "Extensions[] = {";
    for (int i = 0; i < file->extension_count(); i++) {
      const pb::FieldDescriptor* x = file->extension(i);
      c << "\n    {" << Quoted(x->containing_type()->full_name()) << ", \"bool\", " << x->number()
        << ", " << Quoted(x->full_name()) << ", \"varint\", \"optional\", " << Quoted(x->name())
        << ", " << Quoted(file->name()) << "},";
    }
    c << "\n};\n";
    for (int i = 0; i < file->extension_count(); i++) {
      defs << "const ExtensionDesc& E_" << CamelName(file->extension(i)->name()) << " = k" << sym
           << "Extensions[" << i << "];\n";
    }
  }

  pb::FileDescriptorProto record;
  file->CopyTo(&record);
  file->CopyJsonNameTo(&record);
  std::string serialised;
  if (!record.SerializeToString(&serialised)) Die("cannot serialise " + file->name());
  c << "constexpr uint8_t k" << sym << "Descriptor[] = {" << ByteArray(Gzip(serialised))
    << "\n};\n\n";

  auto span = [&](bool has, const std::string& name) { return has ? name : std::string("{}"); };
  defs << "constinit const Unit k" << sym << "Unit{" << Quoted(file->name()) << ", "
       << Quoted(file->package()) << ", " << span(!enums.empty(), "k" + sym + "Enums") << ", "
       << span(file->message_type_count() > 0, "k" + sym + "Messages") << ", "
       << span(file->extension_count() > 0, "k" + sym + "Extensions") << ", k" << sym
       << "Descriptor};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: generate_catalogue <output dir> <unit.desc>...");
  const std::string outDir = argv[1];
  pb::DescriptorPool pool(pb::DescriptorPool::generated_pool());
  std::vector<const pb::FileDescriptor*> files;
  for (int i = 2; i < argc; i++) {
    pb::FileDescriptorSet set;
    if (!set.ParseFromString(ReadFile(argv[i]))) Die(std::string("cannot parse ") + argv[i]);
    for (const auto& proto : set.file()) {
      const pb::FileDescriptor* file = pool.BuildFile(proto);
      if (!file) Die("cannot build " + proto.name() + " (are its imports listed before it?)");
      files.push_back(file);
    }
  }

  std::ostringstream h, c, defs;
  h << "// Generated by generate_catalogue from the definition units. Do not edit.\n"
       "#pragma once\n\n"
       "#include <array>\n#include <cstdint>\n#include <span>\n#include <string>\n"
       "#include <string_view>\n\n"
       "#include \"accounts/usbwallet/trezor/catalogue.h\"\n";
  for (const auto* f : files) {
    std::string stem = f->name().substr(0, f->name().rfind(".proto"));
    h << "#include \"accounts/usbwallet/trezor/" << stem << ".pb.h\"\n";
  }
  h << "\nnamespace state::accounts::usbwallet::trezor {\n\n"
       "namespace catalogue_detail {\n"
       "inline std::span<const uint8_t> Bytes(const std::string& s) {\n"
       "  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};\n}\n"
       "inline std::span<const uint32_t> List(const google::protobuf::RepeatedField<uint32_t>& r) "
       "{\n"
       "  return {r.data(), static_cast<size_t>(r.size())};\n}\n"
       "}  // namespace catalogue_detail\n\n";
  c << "// Generated by generate_catalogue from the definition units. Do not edit.\n"
       "#include \"accounts/usbwallet/trezor/catalogue_tables.h\"\n\n"
       "#include \"accounts/usbwallet/trezor/enum_table.h\"\n\n"
       "namespace state::accounts::usbwallet::trezor {\n\nnamespace {\n\n";
  for (const auto* f : files) WriteUnit(h, c, defs, f);
  defs << "const Unit* UnitByFile(std::string_view file) {\n"
          "  for (const Unit* unit : {";
  for (size_t i = 0; i < files.size(); i++)
    defs << (i ? ", " : "") << "&k" << UnitSymbol(files[i]->name()) << "Unit";
  defs << "}) {\n    if (unit->file == file) return unit;\n  }\n  return nullptr;\n}\n\n";
  h << "}  // namespace state::accounts::usbwallet::trezor\n";
  c << "}  // namespace\n\n"
    << defs.str() << "}  // namespace state::accounts::usbwallet::trezor\n";

  WriteFile(outDir + "/catalogue_tables.h", h.str());
  WriteFile(outDir + "/catalogue_tables.cpp", c.str());
  return 0;
}
