// A method of the aggregate class and its group twin share one binding record: whichever form
// calls first binds the entry, and the other goes straight to the cached address, against the
// stand-in device library found through the platform layer.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DeclaraFramework.h"
#include "clsQuintor.h"
#include "core/frame.h"
#include "core/platform/pal_testing.h"
#include "standin.h"

namespace zq {
namespace {

using NoArgSlot = pal::Status(ZQ_STDCALL*)(Object*, int16_t*);

template <const ClassTable& C, size_t Slot>
constexpr NoArgSlot no_arg_slot() {
  static_assert(C.methods[Slot].args.size() == 0);
  return MethodSlot<C, Slot, binding_for<C, Slot>()>::function;
}

template <const ClassTable& C>
std::span<NativeBinding> records() {
  return bindings_of<C>;
}

// How often each entry was looked up in the library since the test began.
std::map<std::string, int>& lookups() {
  static std::map<std::string, int> counts;
  return counts;
}

struct Pair {
  const char* entry;
  NoArgSlot group;
  NoArgSlot aggregate;
};

class TwinBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    forget();
    lookups().clear();
    standin::reset();
    pal::testing::provide_library(native_library_file, [](const char* entry) {
      ++lookups()[entry];
      return standin::entry_address(entry);
    });
    object_ = create_object(nullptr);
  }
  void TearDown() override {
    release(object_);
    pal::testing::remove_library();
    forget();
  }
  static void forget() {
    for (std::span<NativeBinding> r : {records<MODEM_class>(), records<ECF_class>(),
                                       records<DUAL_class>(), records<UTIL_class>()})
      forget_bindings_for_testing(r);
  }
  pal::Status call(NoArgSlot slot) {
    int16_t result = -1;
    return slot(object_, &result);
  }

  Object* object_ = nullptr;
};

TEST_F(TwinBinding, EitherFormBindsTheEntryForBoth) {
  // One pair per group; the first two start from the group class, the others from the aggregate.
  const Pair pairs[] = {
      {"iCFAbrirPadrao_ECF_Zarpen", no_arg_slot<ECF_class, 5>(),
       no_arg_slot<clsQuintor_class, 60>()},
      {"eInicializar_MODEM_ZarpenFramework", no_arg_slot<MODEM_class, 1>(),
       no_arg_slot<clsQuintor_class, 24>()},
      {"iAcionarGaveta_DUAL_ZarpenFramework", no_arg_slot<DUAL_class, 1>(),
       no_arg_slot<clsQuintor_class, 1>()},
      {"eAguardarRecepcao_Zarpen", no_arg_slot<UTIL_class, 2>(),
       no_arg_slot<clsQuintor_class, 44>()},
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(pairs); ++i) {
    const Pair& p = pairs[i];
    const bool group_first = i < 2;
    for (NoArgSlot slot : {group_first ? p.group : p.aggregate, group_first ? p.aggregate : p.group,
                           p.aggregate, p.group}) {
      ASSERT_EQ(call(slot), pal::status_ok) << p.entry;
      expected.push_back(std::string(p.entry) + "() -> 0");
    }
    EXPECT_EQ(lookups()[p.entry], 1) << p.entry;
  }
  EXPECT_EQ(lookups().size(), std::size(pairs));
  EXPECT_EQ(standin::records(), expected);
}

}  // namespace
}  // namespace zq
