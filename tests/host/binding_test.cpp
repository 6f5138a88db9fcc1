// Lazy binding: per entry, on first use, once per process for the library, never poisoned by a
// failure, and free of data races when first calls meet on several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "test_methods.h"

namespace zq::test {
namespace {

class Binding : public ::testing::Test {
 protected:
  void SetUp() override { reset_test_library(); }
  void TearDown() override { reset_test_library(); }
  static bool bound(size_t slot) { return bindings_of<TEST_class>[slot].address.load() != nullptr; }
};

TEST_F(Binding, EntriesAreBoundOneByOneOnFirstUseAndTheLibraryLoadedOnce) {
  provide_test_library();
  Object* object = create_object(nullptr);
  const uint32_t loads = pal::testing::library_loads();
  EXPECT_FALSE(bound(no_args));

  int16_t result = 0;
  ASSERT_EQ(slot_function<no_args>(object, &result), pal::status_ok);
  EXPECT_TRUE(bound(no_args));
  EXPECT_FALSE(bound(variant_result));  // another entry is not looked up

  pal::Variant v{};
  ASSERT_EQ(slot_function<variant_result>(object, &v), pal::status_ok);
  ASSERT_EQ(slot_function<no_args>(object, &result), pal::status_ok);
  EXPECT_EQ(pal::testing::library_loads(), loads + 1);

  // A bound entry never asks the library again, even when it has gone.
  pal::testing::remove_library();
  EXPECT_EQ(slot_function<no_args>(object, &result), pal::status_ok);
  release(object);
}

TEST_F(Binding, RecordNamesTheExactEntryAndTheBareLibraryFile) {
  EXPECT_STREQ(bindings_of<TEST_class>[ref_address].entry_name, "refAddress_Test");
  EXPECT_STREQ(bindings_of<DUAL_class>[6].entry_name, "iImprimirTexto_DUAL_ZarpenFramework");
  EXPECT_STREQ(bindings_of<DUAL_class>[6].library_file, "Zarpenframework.dll");
}

// A library file that the standard search does not find is looked for beside the component, by its
// full path there; the standard search comes first, so a library it finds is the one used.
class LibraryPlaces : public Binding {
 protected:
  static pal::testing::EntryTable answering(int32_t(ZQ_STDCALL* entry)()) {
    return [entry](const char* name) -> void* {
      return std::strcmp(name, "noArgs_Test") == 0 ? reinterpret_cast<void*>(entry) : nullptr;
    };
  }
  static int32_t ZQ_STDCALL found_by_the_search() { return 1; }
  static int32_t ZQ_STDCALL found_beside() { return 2; }

  static int16_t call_no_args(pal::Status expected_status) {
    Object* object = create_object(nullptr);
    int16_t result = -1;
    EXPECT_EQ(slot_function<no_args>(object, &result), expected_status);
    release(object);
    return result;
  }
};

TEST_F(LibraryPlaces, LibraryOnlyBesideTheComponentIsLoadedFromThere) {
  pal::testing::provide_library(native_library_file, answering(&found_beside),
                                pal::testing::LibraryPlace::beside_component);
  const uint32_t loads = pal::testing::library_loads();
  EXPECT_EQ(call_no_args(pal::status_ok), 2);
  EXPECT_EQ(pal::testing::library_loads(), loads + 1);
}

TEST_F(LibraryPlaces, StandardSearchComesFirst) {
  pal::testing::provide_library(native_library_file, answering(&found_beside),
                                pal::testing::LibraryPlace::beside_component);
  pal::testing::provide_library(native_library_file, answering(&found_by_the_search));
  EXPECT_EQ(call_no_args(pal::status_ok), 1);
}

TEST_F(LibraryPlaces, FailureInBothPlacesNamesBoth) {
  EXPECT_EQ(call_no_args(pal::status_library_not_found), 0);
  const std::string& description = pal::testing::last_reported_failure().description;
  EXPECT_NE(description.find("Zarpenframework.dll could not be loaded through the standard search"),
            std::string::npos)
      << description;
  EXPECT_NE(description.find(pal::testing::substitute_component_folder), std::string::npos)
      << description;

  // A library that appears beside the component later is found by the next call.
  pal::testing::provide_library(native_library_file, answering(&found_beside),
                                pal::testing::LibraryPlace::beside_component);
  EXPECT_EQ(call_no_args(pal::status_ok), 2);
}

// A library that the standard search finds but cannot load (one that it imports is missing, which
// the platform tells as "not found") is the failure, named by its path: a copy beside the
// component would hide it. Once it loads, it is the one used.
TEST_F(LibraryPlaces, LibraryThatTheSearchFindsButCannotLoadIsTheFailure) {
  pal::testing::provide_library(native_library_file, answering(&found_beside),
                                pal::testing::LibraryPlace::beside_component);
  pal::testing::provide_unloadable_library(native_library_file, pal::status_library_not_found);
  const uint32_t loads = pal::testing::library_loads();
  EXPECT_EQ(call_no_args(pal::status_library_not_found), 0);
  EXPECT_EQ(pal::testing::library_loads(), loads);
  EXPECT_EQ(pal::testing::last_reported_failure().description,
            std::string("TEST.noArgs: ") + pal::testing::substitute_search_folder +
                "Zarpenframework.dll, which the standard search found, could not be loaded");

  pal::testing::provide_library(native_library_file, answering(&found_by_the_search));
  EXPECT_EQ(call_no_args(pal::status_ok), 1);
}

// The folder is what the description exists to name: it is told whole however deep it lies, in
// letters of every width that UTF-8 has.
TEST_F(LibraryPlaces, FailureNamesTheWholeFolderOfTheDeepestComponent) {
  // 24 units, 30 bytes in UTF-8: one byte, two, three, and a pair of units that takes four.
  const std::string level = "Automa\xc3\xa7\xc3\xa3o Comercial \xe4\xb8\xad\xf0\x9f\x98\x80\\";
  constexpr size_t level_units = 24;
  // The component's file name takes room of its own in the platform's longest path.
  constexpr size_t file_name_units = sizeof "ZarpenQuintor.ocx" - 1;
  std::string folder = "C:\\";
  for (size_t units = 3; units + level_units < pal::path_units - file_name_units;
       units += level_units)
    folder += level;
  pal::testing::place_component(folder);

  EXPECT_EQ(call_no_args(pal::status_library_not_found), 0);
  const std::string& description = pal::testing::last_reported_failure().description;
  ASSERT_GE(description.size(), folder.size());
  EXPECT_EQ(description.substr(description.size() - folder.size()), folder);
  EXPECT_EQ(description.find("TEST.noArgs: Zarpenframework.dll could not be loaded"), 0u);
}

// Lets all workers make their first call at once. It spins rather than use std::barrier, whose
// wait in the MinGW runtime can miss its wake-up and leave a worker waiting for ever.
class StartGate {
 public:
  explicit StartGate(int workers) : waiting_(workers) {}
  void arrive_and_wait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

std::atomic<int> concurrent_calls{0};
int32_t ZQ_STDCALL counting_entry() {
  return ++concurrent_calls;
}

TEST_F(Binding, ConcurrentFirstCallsAllBindAndSucceed) {
  pal::testing::provide_library(native_library_file, [](const char* name) -> void* {
    return std::strcmp(name, "noArgs_Test") == 0 ? reinterpret_cast<void*>(&counting_entry)
                                                 : nullptr;
  });
  constexpr int threads = 8;
  constexpr int rounds = 50;
  std::atomic<int> failures{0};
  concurrent_calls = 0;
  for (int round = 0; round < rounds; ++round) {
    forget_bindings_for_testing(bindings_of<TEST_class>);
    StartGate start(threads);
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        Object* object = create_object(nullptr);
        start.arrive_and_wait();
        int16_t result = 0;
        if (slot_function<no_args>(object, &result) != pal::status_ok || result == 0) ++failures;
        release(object);
      });
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(concurrent_calls.load(), threads * rounds);
  EXPECT_EQ(bindings_of<TEST_class>[no_args].address.load(),
            reinterpret_cast<void*>(&counting_entry));
}

}  // namespace
}  // namespace zq::test
