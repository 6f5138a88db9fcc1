#pragma once
// The registry entries below HKEY_CLASSES_ROOT that the component's registration writes itself,
// described once: DllRegisterServer writes them, and the installer package's generator makes the
// package's rows from them, so that the two cannot differ. What the platform's type-library
// registration adds for the default interfaces is described at the end, for those that must write
// or read it without the platform: the package, and the diagnostic command.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity.h"

namespace zq::registry {

// On 64-bit Windows the registry keeps some keys apart for 32-bit and 64-bit processes (class and
// interface keys) and, on current versions, shares others (application identifiers). The classes
// live in the view of this 32-bit module, its own; the application identifier goes to the 64-bit
// view, where a 64-bit client's activation reads it on every version. 32-bit Windows has one view.
enum class View { own, sixty_four };

// A value's text, or the full path of the component file, which only the place where the file
// lies tells.
enum class Holds { text, component_file };

struct Entry {
  std::string key;
  const char* value_name;  // null: the default value
  Holds holds;
  std::string text = {};  // the value, when it holds a text
  View view = View::own;
};

inline constexpr std::string_view threading_model = "Apartment";

inline std::string text_of(const Guid& id) {
  return to_text(id).data();
}

// The roots of the two trees that a class writes and that unregistration removes whole.
inline std::string class_key(const ClassIdentity& id) {
  return "CLSID\\" + text_of(id.clsid);
}
inline std::string program_key(const ClassIdentity& id) {
  return std::string(id.program_id);
}

inline std::string application_key() {
  return "AppID\\" + text_of(application_id);
}

// The class's AppID value sends a client that cannot load the component in process (a 64-bit one)
// to the application identifier's surrogate; in-process clients never read it. A 64-bit client's
// activation finds the class in this view when its own has none, as it finds any 32-bit server.
inline std::vector<Entry> class_entries(const ClassIdentity& id) {
  const std::string key = class_key(id);
  const std::string program = program_key(id);
  return {
      {key, nullptr, Holds::text, program},
      {key + "\\InprocServer32", nullptr, Holds::component_file},
      {key + "\\InprocServer32", "ThreadingModel", Holds::text, std::string(threading_model)},
      {key + "\\ProgID", nullptr, Holds::text, program},
      {key + "\\TypeLib", nullptr, Holds::text, text_of(library_id)},
      {key, "AppID", Holds::text, text_of(application_id)},
      {program, nullptr, Holds::text, program},
      {program + "\\CLSID", nullptr, Holds::text, text_of(id.clsid)},
  };
}

// An empty DllSurrogate value names the platform's own surrogate, which loads the class from its
// InprocServer32 path in a process of the component's bitness, as the user who launched the
// client: the key names no account (no RunAs) and no service. Current Windows keeps one set of
// application identifiers for both views; older ones had a 64-bit set that a 64-bit client read.
inline std::vector<Entry> surrogate_entries() {
  return {
      {application_key(), nullptr, Holds::text, std::string(library_name), View::sixty_four},
      {application_key(), "DllSurrogate", Holds::text, "", View::sixty_four},
  };
}

// The type library's registration, of this version, in the platform's text form (hexadecimal).
inline std::string library_version_text() {
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", unsigned{library_version.major},
                unsigned{library_version.minor});
  return version;
}
inline std::string library_version_key() {
  return "TypeLib\\" + text_of(library_id) + "\\" + library_version_text();
}

// The platform's type-library marshaler, which carries calls from other apartments, finds the
// library under locale 0 on some platforms (Wine), while the platform's registration files it under
// the library's own locale only.
inline std::string locale_neutral_key() {
  return library_version_key() + "\\0";
}
inline Entry marshaler_location_entry() {
  return {locale_neutral_key() + "\\win32", nullptr, Holds::component_file};
}

// The platform's type-library marshaler, the proxy and stub of every dual interface.
inline constexpr Guid type_library_marshaler = make_guid("00020424-0000-0000-C000-000000000046");

// Where the platform's registration files the library for its own locale.
inline std::string library_location_key() {
  char locale[16];
  std::snprintf(locale, sizeof locale, "%x", unsigned{library_locale});
  return library_version_key() + "\\" + locale + "\\win32";
}

inline std::string interface_key(const ClassIdentity& id) {
  return "Interface\\" + text_of(id.iid);
}

// The key of a class's default interface as the platform's type-library registration writes it:
// its proxy is the type-library marshaler, which finds the interface through the library. A 32-bit
// library registered on 64-bit Windows gets it in both views.
inline std::vector<Entry> interface_entries(const ClassIdentity& id, View view) {
  const std::string key = interface_key(id);
  const std::string marshaler = text_of(type_library_marshaler);
  return {
      {key, nullptr, Holds::text, std::string(id.interface_name), view},
      {key + "\\ProxyStubClsid", nullptr, Holds::text, marshaler, view},
      {key + "\\ProxyStubClsid32", nullptr, Holds::text, marshaler, view},
      {key + "\\TypeLib", nullptr, Holds::text, text_of(library_id), view},
      {key + "\\TypeLib", "Version", Holds::text, library_version_text(), view},
  };
}

}  // namespace zq::registry
