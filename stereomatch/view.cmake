# The point-cloud view: a GLFW canvas layer and the drawing over it, linked
# into the stereomatch program; its tests run on a private Xvfb display.
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
find_library(GLU_LIBRARY GLU REQUIRED)

add_library(stereomatch_view STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/canvas.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/view.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/view_flags.cpp)
target_include_directories(stereomatch_view PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(stereomatch_view PUBLIC stereomatch_core PkgConfig::GLFW3 OpenGL::GL ${GLU_LIBRARY})

if(TARGET stereomatch)
  target_link_libraries(stereomatch PRIVATE stereomatch_view)
endif()

# Starts Xvfb for a test executable (an object library, so that its
# self-registering test environment is always linked in).
add_library(virtual_display OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/virtual_display.cpp)
target_link_libraries(virtual_display PUBLIC GTest::gtest)

add_executable(canvas_test ${CMAKE_CURRENT_SOURCE_DIR}/canvas_test.cpp)
target_link_libraries(canvas_test PRIVATE stereomatch_view virtual_display GTest::gtest_main)
target_link_libraries(canvas_test PRIVATE X11)
gtest_discover_tests(canvas_test PROPERTIES TIMEOUT 60)

add_executable(view_test ${CMAKE_CURRENT_SOURCE_DIR}/view_test.cpp)
target_link_libraries(view_test PRIVATE stereomatch_view virtual_display test_support GTest::gtest_main)
gtest_discover_tests(view_test PROPERTIES TIMEOUT 60)

# stereomatch --view / --snapshot as a process, on the synthetic scan.
add_executable(view_program_test ${CMAKE_CURRENT_SOURCE_DIR}/view_program_test.cpp)
target_link_libraries(view_program_test PRIVATE stereomatch_test_scene image_bmp virtual_display test_support X11
                      GTest::gtest_main)
target_compile_definitions(view_program_test PRIVATE STEREOMATCH_EXE="$<TARGET_FILE:stereomatch>")
add_dependencies(view_program_test stereomatch)
gtest_discover_tests(view_program_test PROPERTIES TIMEOUT 180)
