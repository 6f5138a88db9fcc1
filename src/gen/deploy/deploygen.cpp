// deploygen: writes what deploying the component needs, from the registry entries that its
// registration writes and from its class tables.
//
//   deploygen --package FILE --manifest FILE --version A.B.C.D
//
//   --package   WiX source of the installer package, for wixl, whose variables ProductVersion,
//               ComponentFile, KeysweepFile, ZqcheckFile and MethodReferenceFile give the
//               package's version and the files it holds
//   --manifest  the component's assembly manifest, for applications that use it unregistered
//   --version   the component file's version, which its assembly carries

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classes.h"
#include "core/registry_entries.h"

namespace {

using namespace zq;
using registry::Entry;
using registry::Holds;
using registry::View;

// The package's own identifiers, which no registry entry of the component names. The upgrade code
// stays the same for every version, so that a later package replaces an earlier one; each
// component keeps its identifier for as long as it keeps its contents.
constexpr Guid upgrade_code = make_guid("75220593-10B1-4016-92B1-F85DFDDAE0F4");
constexpr Guid component_file_id = make_guid("B435EFCB-D07F-4C97-A694-FE9671890F7F");
constexpr Guid keysweep_file_id = make_guid("F6D97806-E151-45EE-ABF9-5C6DBFF27D2E");
constexpr Guid zqcheck_file_id = make_guid("5C0E8A4B-7D2F-4E61-9B3A-1F6C2D8E4A70");
constexpr Guid reference_file_id = make_guid("A3B7C1D9-2E4F-4A6B-8C0D-9E1F3A5B7C92");
constexpr Guid sixty_four_bit_view_id = make_guid("F20FFB71-301C-4CF8-91E1-439C3856A7D7");

constexpr Guid dispatch_interface = make_guid("00020400-0000-0000-C000-000000000046");

constexpr std::string_view component_file = component_file_name;

// A file that the package holds beside the component, in a component of the package of its own;
// the package tool reads the file from the variable named.
struct ShippedFile {
  std::string_view component;
  std::string_view name;  // also the file's identifier in the package
  std::string_view variable;
  Guid id;
};
constexpr ShippedFile tools[] = {
    {"Keysweep", "keysweep.exe", "KeysweepFile", keysweep_file_id},
    {"Zqcheck", "zqcheck.exe", "ZqcheckFile", zqcheck_file_id},
};
// In a folder docs, as in the deliverables.
constexpr ShippedFile reference = {"MethodReference", "methods.md", "MethodReferenceFile",
                                   reference_file_id};

// What the platform's type-library registration writes, which DllRegisterServer leaves to it and a
// package must write itself: the library's version key with its location for the library's
// locale, its flags and help folder, and the key of each default interface, whose proxy is the
// type-library marshaler. A 32-bit library registered on 64-bit Windows gets them in both views.
std::vector<Entry> type_library_entries(View view) {
  const std::string version_key = registry::library_version_key();
  std::vector<Entry> entries = {
      {version_key, nullptr, Holds::text, std::string(library_name), view},
      {registry::library_location_key(), nullptr, Holds::component_file, {}, view},
      {version_key + "\\FLAGS", nullptr, Holds::text, std::to_string(library_flags), view},
      // The folder of the component file, which the package tool fills in.
      {version_key + "\\HELPDIR", nullptr, Holds::text, "[INSTALLDIR]", view},
  };
  for (const ClassTable* c : component_classes) {
    const std::vector<Entry> interface = registry::interface_entries(c->identity, view);
    entries.insert(entries.end(), interface.begin(), interface.end());
  }
  return entries;
}

// Every entry that a registration writes, registration's own and the platform's for the library,
// in the view that it goes to.
std::vector<Entry> registration_entries(View view) {
  std::vector<Entry> own;
  for (const ClassTable* c : component_classes) {
    const std::vector<Entry> entries = registry::class_entries(c->identity);
    own.insert(own.end(), entries.begin(), entries.end());
  }
  const std::vector<Entry> surrogate = registry::surrogate_entries();
  own.insert(own.end(), surrogate.begin(), surrogate.end());
  own.push_back(registry::marshaler_location_entry());
  std::vector<Entry> in_view;
  for (const Entry& entry : own)
    if (entry.view == view) in_view.push_back(entry);
  const std::vector<Entry> library = type_library_entries(view);
  in_view.insert(in_view.end(), library.begin(), library.end());
  return in_view;
}

// Text for an XML attribute. The package tool also reads square brackets in a value as a property
// or file reference; only the values that mean one hold them.
std::string attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string registry_row(const Entry& entry, bool key_path) {
  const std::string value =
      entry.holds == Holds::component_file ? "[#" + std::string(component_file) + "]" : entry.text;
  std::string row = "<RegistryValue Root=\"HKCR\" Key=\"" + attribute(entry.key) + "\"";
  if (entry.value_name != nullptr) row += " Name=\"" + attribute(entry.value_name) + "\"";
  row += " Value=\"" + attribute(value) + "\" Type=\"string\"";
  return row + (key_path ? " KeyPath=\"yes\"/>" : "/>");
}

void write_rows(std::ostream& out, const std::vector<Entry>& entries, std::string_view indent,
                bool first_is_key_path) {
  for (size_t i = 0; i < entries.size(); ++i)
    out << indent << registry_row(entries[i], first_is_key_path && i == 0) << "\n";
}

void write_file_component(std::ostream& out, const ShippedFile& file, const std::string& indent) {
  out << indent << "<Component Id=\"" << file.component << "\" Guid=\""
      << registry::text_of(file.id) << "\">\n"
      << indent << "  <File Id=\"" << file.name << "\" Name=\"" << file.name << "\" Source=\"$(var."
      << file.variable << ")\" KeyPath=\"yes\"/>\n"
      << indent << "</Component>\n";
}

// A per-machine package for 64-bit Windows: the files go to the 32-bit program files folder, the
// component's keys to the 32-bit view of the registry, and what 64-bit clients read through the
// surrogate to the 64-bit view, which only a 64-bit package may write. The major upgrade removes
// an installed earlier version before it installs, so one product stays.
void write_package(std::ostream& out) {
  out << R"wxs(<?xml version="1.0" encoding="utf-8"?>
<!-- The installer package of ZarpenQuintor, written by deploygen from the registry entries that the
     component's registration writes. -->
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="ZarpenQuintor" Language="1033" Version="$(var.ProductVersion)"
           Manufacturer="Zarpen" UpgradeCode=")wxs"
      << registry::text_of(upgrade_code) << R"wxs(">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"
             Description="ZarpenQuintor automation component"/>
    <MajorUpgrade DowngradeErrorMessage="A later version of ZarpenQuintor is already installed."/>
    <Media Id="1" Cabinet="ZarpenQuintor.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="ZarpenQuintor">
          <Component Id="Component" Guid=")wxs"
      << registry::text_of(component_file_id) << R"wxs(">
            <File Id=")wxs"
      << component_file << R"wxs(" Name=")wxs" << component_file
      << R"wxs(" Source="$(var.ComponentFile)" KeyPath="yes"/>
)wxs";
  write_rows(out, registration_entries(View::own), std::string(12, ' '), false);
  out << "          </Component>\n";
  for (const ShippedFile& file : tools) write_file_component(out, file, std::string(10, ' '));
  out << "          <Directory Id=\"DocsFolder\" Name=\"docs\">\n";
  write_file_component(out, reference, std::string(12, ' '));
  out << R"wxs(          </Directory>
        </Directory>
      </Directory>
      <Component Id="SixtyFourBitView" Guid=")wxs"
      << registry::text_of(sixty_four_bit_view_id) << R"wxs(" Win64="yes">
)wxs";
  write_rows(out, registration_entries(View::sixty_four), std::string(8, ' '), true);
  out << R"wxs(      </Component>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="Component"/>
)wxs";
  for (const ShippedFile& file : tools)
    out << "      <ComponentRef Id=\"" << file.component << "\"/>\n";
  out << "      <ComponentRef Id=\"" << reference.component << "\"/>\n";
  out << R"wxs(      <ComponentRef Id="SixtyFourBitView"/>
    </Feature>
  </Product>
</Wix>
)wxs";
}

std::string library_flag_names() {
  constexpr std::pair<uint16_t, std::string_view> names[] = {
      {1, "RESTRICTED"}, {2, "CONTROL"}, {4, "HIDDEN"}, {8, "HASDISKIMAGE"}};
  std::string text;
  for (const auto& [flag, name] : names)
    if ((library_flags & flag) != 0) text += (text.empty() ? "" : ",") + std::string(name);
  return text;
}

// The component's file with its classes and type library, and each default interface with the
// type-library marshaler as its proxy, so that calls from other apartments find one. The
// platform finds a private assembly beside the program by its name, the manifest's file name.
void write_manifest(std::ostream& out, std::string_view version) {
  const std::string library = registry::text_of(library_id);
  out << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<!-- ZarpenQuintor for applications that use it without registration, written by deploygen from
     the component's tables. -->
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name=")"
      << assembly_name << R"(" version=")" << attribute(version)
      << R"(" processorArchitecture="x86"/>
  <file name=")"
      << component_file << R"(">
    <typelib tlbid=")"
      << library << R"(" version=")" << registry::library_version_text()
      << R"(" helpdir="" flags=")" << library_flag_names() << R"("/>
)";
  for (const ClassTable* c : component_classes)
    out << "    <comClass clsid=\"" << registry::text_of(c->identity.clsid) << "\" progid=\""
        << c->identity.program_id << "\" threadingModel=\"" << registry::threading_model
        << "\" tlbid=\"" << library << "\" description=\"" << c->identity.name << "\"/>\n";
  out << "  </file>\n";
  // The dispatch interface's seven methods come before the class's own.
  for (const ClassTable* c : component_classes)
    out << "  <comInterfaceExternalProxyStub name=\"" << c->identity.interface_name << "\" iid=\""
        << registry::text_of(c->identity.iid) << "\" proxyStubClsid32=\""
        << registry::text_of(registry::type_library_marshaler) << "\" baseInterface=\""
        << registry::text_of(dispatch_interface) << "\" tlbid=\"" << library << "\" numMethods=\""
        << 7 + c->methods.size() << "\"/>\n";
  out << "</assembly>\n";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

int run(int argc, char** argv) {
  std::string package, manifest, version;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--package")
      package = argv[i + 1];
    else if (option == "--manifest")
      manifest = argv[i + 1];
    else if (option == "--version")
      version = argv[i + 1];
    else
      throw std::runtime_error("unknown option " + std::string(option));
  }
  if (package.empty() || manifest.empty() || version.empty() || argc % 2 == 0)
    throw std::runtime_error("usage: deploygen --package FILE --manifest FILE --version A.B.C.D");
  std::ostringstream package_text, manifest_text;
  write_package(package_text);
  write_manifest(manifest_text, version);
  write_file(package, package_text.str());
  write_file(manifest, manifest_text.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "deploygen: %s\n", e.what());
    return 1;
  }
}
