// Objects as threads see them: the reference count that every call writes shares its cache line
// with nothing else, however the heap places the objects among other blocks.

#include "core/object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zq {
namespace {

TEST(Objects, EachReferenceCountFillsACacheLineWithItsOwnObject) {
  std::vector<Object*> objects;
  std::vector<std::unique_ptr<char[]>> neighbours;  // small blocks between them, as a client's
  for (int i = 0; i < 32; ++i) {
    objects.push_back(create_object(nullptr));
    ASSERT_NE(objects.back(), nullptr);
    neighbours.push_back(std::make_unique<char[]>(8));
  }
  for (Object* o : objects) {
    const auto begin = reinterpret_cast<uintptr_t>(o);
    const auto line =
        reinterpret_cast<uintptr_t>(&o->references) / cache_line_size * cache_line_size;
    EXPECT_GE(line, begin) << o;
    EXPECT_LE(line + cache_line_size, begin + sizeof(Object)) << o;
  }
  for (Object* o : objects) EXPECT_EQ(release(o), 0u);
}

}  // namespace
}  // namespace zq
