# GoogleTest for the Windows build, from the sources that Debian's libgtest-dev ships, under the
# name the host build's package gives it. Its own warnings are not this project's to fix.
set(googletest /usr/src/googletest/googletest)
add_library(zq_gtest STATIC ${googletest}/src/gtest-all.cc)
target_include_directories(zq_gtest SYSTEM PUBLIC ${googletest}/include)
target_include_directories(zq_gtest PRIVATE ${googletest})
add_library(zq_gtest_main STATIC ${googletest}/src/gtest_main.cc)
target_link_libraries(zq_gtest_main PUBLIC zq_gtest)
set_target_properties(zq_gtest zq_gtest_main PROPERTIES COMPILE_OPTIONS -w)
add_library(GTest::gtest_main ALIAS zq_gtest_main)
