// The aggregate class against the largest and the smallest group class: GetIDsOfNames of the first
// and the last method of each (260 names against 189 and 23), and creating an object of each.

#include <windows.h>

#include <cstdio>
#include <string_view>

#include "bench_support.h"
#include "classes.h"

namespace {

// The name is widened once, before timing starts, so the best of seven rounds of 20000 iterations
// covers the look-up alone. The DISPID is discarded: a name the object doesn't know would still
// yield a figure.
double names_to_id(IDispatch* object, std::string_view ascii) {
  bench::Name name(ascii);
  return bench::per_call(20000, [&] { name.look_up(object); });
}

// The table must list at least one method, since front() and back() are taken unchecked.
void report_class(const bench::Component& component, const zq::ClassTable& c) {
  IDispatch* object = component.create(c.identity);
  // A class that can't be created costs only its own lines; main goes on to the next one.
  if (object == nullptr) {
    std::printf("%.*s: no object\n", static_cast<int>(c.identity.name.size()),
                c.identity.name.data());
    return;
  }
  const std::string_view first = c.methods.front().name;
  const std::string_view last = c.methods.back().name;
  // Names are string_views, so the precision argument bounds what printf reads; the width only
  // pads.
  std::printf("GetIDsOfNames %-10.*s (%3zu names) first %-28.*s %8.1f ns\n",
              static_cast<int>(c.identity.name.size()), c.identity.name.data(), c.methods.size(),
              static_cast<int>(first.size()), first.data(), names_to_id(object, first));
  std::printf("GetIDsOfNames %-10.*s (%3zu names) last  %-28.*s %8.1f ns\n",
              static_cast<int>(c.identity.name.size()), c.identity.name.data(), c.methods.size(),
              static_cast<int>(last.size()), last.data(), names_to_id(object, last));
  object->Release();
  // Each iteration also fetches and releases the class object inside create, so the figure covers
  // more than CreateInstance.
  const double created = bench::per_call(20000, [&] {
    IDispatch* fresh = component.create(c.identity);
    if (fresh != nullptr) fresh->Release();
  });
  std::printf("create and release %-10.*s %8.1f ns\n", static_cast<int>(c.identity.name.size()),
              c.identity.name.data(), created);
}

}  // namespace

int main() {
  // S_FALSE, COM already initialized on this thread, passes this test.
  if (FAILED(CoInitialize(nullptr))) return 1;
  {
    bench::Component component;
    if (!component.loaded()) return 1;
    report_class(component, zq::clsQuintor_class);
    report_class(component, zq::ECF_class);
    report_class(component, zq::DUAL_class);
  }
  CoUninitialize();
  return 0;
}
