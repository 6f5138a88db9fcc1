#pragma once
// The fixture of the tests that call the test methods: an object of the test class, with the test
// library provided, and neither left behind for the next test.

#include <gtest/gtest.h>

#include "test_methods.h"

namespace zq::test {

template <class Base = ::testing::Test>
class WithTestObject : public Base {
 protected:
  void SetUp() override {
    reset_test_library();
    provide_test_library();
    object = create_object(nullptr);
  }
  void TearDown() override {
    release(object);
    reset_test_library();
  }
  Object* object = nullptr;
};

}  // namespace zq::test
