// GetIDsOfNames of every class against the platform's ITypeInfo::GetIDsOfNames on the same
// interface: every method name in several casings, near misses, names beyond ASCII, the inherited
// interface's members and requests with parameter names, under two thread locales. The method
// names themselves are answered without the type library.
//   dispatch_names_check <path of ZarpenQuintor.ocx>

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "dispatch_support.h"

namespace {

using zqtest::ComPtr;
using zqtest::hex;
using zqtest::wide;

std::wstring upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}
std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}
std::wstring swapped(std::wstring s) {
  for (wchar_t& c : s)
    c = static_cast<wchar_t>(std::iswupper(c) ? std::towlower(c) : std::towupper(c));
  return s;
}
// The first of the ASCII letters given replaced by a character beyond ASCII; none if the name has
// none of them.
std::wstring replaced(std::wstring s, const wchar_t* letters, wchar_t by) {
  const size_t at = s.find_first_of(letters);
  if (at == std::wstring::npos) return {};
  s[at] = by;
  return s;
}

std::string printable(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[12];
      wsprintfA(escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out;
}

// One request: the method name first, then parameter names; `count` may say fewer.
struct Request {
  std::vector<std::wstring> names;
  UINT count;
};

// What a caller can see of one answer.
struct Answer {
  HRESULT status;
  std::vector<DISPID> ids;
  bool operator==(const Answer&) const = default;
};

constexpr DISPID untouched = 0x5A5A5A5A;

template <class Ask>
Answer ask(const Request& r, Ask&& get_ids) {
  std::vector<std::wstring> names = r.names;
  std::vector<LPOLESTR> pointers;
  for (std::wstring& n : names) pointers.push_back(n.data());
  Answer a{S_OK, std::vector<DISPID>(pointers.size(), untouched)};
  a.status = get_ids(pointers.data(), r.count, a.ids.data());
  return a;
}

std::string describe(const Request& r, const Answer& a) {
  std::string text = "count " + std::to_string(r.count) + " [";
  for (const std::wstring& n : r.names) text += "\"" + printable(n) + "\" ";
  text += "] -> " + hex(static_cast<unsigned long>(a.status));
  for (DISPID id : a.ids) text += " " + hex(static_cast<unsigned long>(id));
  return text;
}

std::vector<Request> requests_for(const zq::ClassTable& c) {
  std::vector<Request> requests;
  auto one = [&](const std::wstring& name) {
    if (!name.empty()) requests.push_back({{name}, 1});
  };
  for (const zq::Method& m : c.methods) {
    const std::wstring name = wide(m.name);
    for (const std::wstring& n : {name, upper(name), lower(name), swapped(name)}) one(n);
    one(name + L"x");
    one(name.substr(0, name.size() - 1));
    one(L"_" + name);
    one(name + L" ");
    one(name + L"\u00AD");  // a soft hyphen, which a linguistic comparison could ignore
    one(replaced(name, L"iI", L'\u0131'));
    one(replaced(name, L"iI", L'\u0130'));
    one(replaced(name, L"kK", L'\u212A'));  // the Kelvin sign, whose lower case is k
    one(replaced(name, L"sS", L'\u017F'));  // the long s, whose upper case is S
    one(replaced(name, L"aA", L'\uFF41'));  // a full-width a
    requests.push_back({{name, L"x"}, 0});
    for (const zq::Arg& a : m.args) {
      requests.push_back({{name, wide(a.name)}, 2});
      requests.push_back({{upper(name), upper(wide(a.name))}, 2});
    }
    if (m.args.size() >= 2)
      requests.push_back({{name, wide(m.args[1].name), wide(m.args[0].name)}, 3});
    requests.push_back({{name, L"naoExiste"}, 2});
  }
  for (const wchar_t* other :
       {L"QueryInterface", L"addref", L"RELEASE", L"GetTypeInfoCount", L"gettypeinfo",
        L"GetIDsOfNames", L"Invoke", L"iNaoExiste", L"_", L" ", L"\u00E9"})
    one(other);
  requests.push_back({{L""}, 1});
  return requests;
}

// The method names, and a method's name with the names of its parameters in any case (as VB asks
// for named arguments), are answered from the table: the type library is not even loaded. Asking
// for a name that the table does not hold loads it, which shows that the check can see a load.
void check_served_without_type_library(const zqtest::Component& component,
                                       const std::vector<ComPtr<IDispatch>>& objects) {
  for (size_t i = 0; i < objects.size(); ++i) {
    const zq::ClassTable& c = *zq::component_classes[i];
    for (size_t slot = 0; slot < c.methods.size(); ++slot) {
      const std::wstring name = wide(c.methods[slot].name);
      for (const std::wstring& n : {name, upper(name), lower(name), swapped(name)}) {
        const Answer a = ask({{n}, 1}, [&](LPOLESTR* names, UINT count, DISPID* ids) {
          return objects[i]->GetIDsOfNames(IID_NULL, names, count, LOCALE_USER_DEFAULT, ids);
        });
        ZQ_CHECK_MSG(a == (Answer{S_OK, {static_cast<DISPID>(zq::dispid_of(c, slot))}}),
                     std::string(c.identity.name) + ": " + describe({{n}, 1}, a));
      }
      // The parameters last first, so that a position cannot pass for the answer.
      Request with_parameters{{upper(name)}, 1};
      Answer expected{S_OK, {static_cast<DISPID>(zq::dispid_of(c, slot))}};
      for (size_t p = c.methods[slot].args.size(); p-- > 0;) {
        with_parameters.names.push_back(lower(wide(c.methods[slot].args[p].name)));
        expected.ids.push_back(static_cast<DISPID>(p));
      }
      with_parameters.count = static_cast<UINT>(with_parameters.names.size());
      const Answer a = ask(with_parameters, [&](LPOLESTR* names, UINT count, DISPID* ids) {
        return objects[i]->GetIDsOfNames(IID_NULL, names, count, LOCALE_USER_DEFAULT, ids);
      });
      ZQ_CHECK_MSG(a == expected,
                   std::string(c.identity.name) + ": " + describe(with_parameters, a));
    }
  }
  ZQ_CHECK_MSG(!component.type_library_held(),
               "naming the methods loaded the type library: the names were not served from "
               "the tables");
  ask({{L"iNaoExiste"}, 1}, [&](LPOLESTR* names, UINT count, DISPID* ids) {
    return objects.front()->GetIDsOfNames(IID_NULL, names, count, LOCALE_USER_DEFAULT, ids);
  });
  ZQ_CHECK_MSG(component.type_library_held(),
               "an unknown name did not reach the type information, or the check cannot see it");
}

void check_against_the_platform(IDispatch* object, const zq::ClassTable& c) {
  ComPtr<ITypeInfo> platform = interface_type_info(object);
  if (!ZQ_CHECK_MSG(platform, std::string(c.identity.name) + ": no type information")) return;
  int differences = 0;
  for (const Request& r : requests_for(c)) {
    const Answer ours = ask(r, [&](LPOLESTR* names, UINT count, DISPID* ids) {
      return object->GetIDsOfNames(IID_NULL, names, count, LOCALE_USER_DEFAULT, ids);
    });
    const Answer theirs = ask(r, [&](LPOLESTR* names, UINT count, DISPID* ids) {
      return platform->GetIDsOfNames(names, count, ids);
    });
    if (ours == theirs) continue;
    if (++differences <= 20)
      std::printf("%.*s: component %s\n  platform %s\n", static_cast<int>(c.identity.name.size()),
                  c.identity.name.data(), describe(r, ours).c_str(), describe(r, theirs).c_str());
  }
  ZQ_CHECK_MSG(differences == 0, std::string(c.identity.name) + ": " + std::to_string(differences) +
                                     " requests answered otherwise than by the platform");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || FAILED(CoInitialize(nullptr))) return 2;
  {
    zqtest::Component component(argv[1]);
    if (ZQ_CHECK_MSG(component, std::string("cannot load ") + argv[1])) {
      std::vector<ComPtr<IDispatch>> objects = zqtest::objects_of_every_class(component);
      check_served_without_type_library(component, objects);
      // The platform compares names in the thread's locale; Turkish has its own casing of i.
      for (LCID locale : {MAKELCID(0x0409, SORT_DEFAULT), MAKELCID(0x041F, SORT_DEFAULT)}) {
        SetThreadLocale(locale);
        for (size_t i = 0; i < objects.size(); ++i)
          if (objects[i]) check_against_the_platform(objects[i].get(), *zq::component_classes[i]);
      }
    }
  }
  CoUninitialize();
  return zqtest::finish();
}
