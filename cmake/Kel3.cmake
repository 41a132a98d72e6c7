# Helpers shared by the folder CMakeLists files.

# Every sub-folder of DIR that holds a CMakeLists.txt, in name order.
function(kel3_add_all_children dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The fixture libraries of tests/support a test's sources include: the X
# server's and the session bus's come with X11 and libsystemd, so a test
# that includes neither links neither.
function(kel3_test_support_for out)
  set(libs kel3_test_support)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${source} x11
         REGEX "#include \"tests/support/(xvfb|x_windows|desktop_test)\\.h\"")
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${source} bus
         REGEX "#include \"tests/support/sni_host\\.h\"")
    if(x11)
      list(APPEND libs kel3_test_support_x11)
    endif()
    if(bus)
      list(APPEND libs kel3_test_support_bus)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# kel3_add_test(NAME SOURCES a.cc b.cc LIBS x y [LABELS l] [TIMEOUT s])
# One GoogleTest executable registered with CTest. Tests get a fresh
# temporary prefix each through the fixture in tests/support.
function(kel3_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kel3_test_support_for(support ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${support} GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "KEL3_BUILD_DIR=${CMAKE_BINARY_DIR};KEL3_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# kel3_add_resource_library(TARGET SCRIPT PNG_FOLDER OUTPUT_NAME)
# A language resource library: kel3-rc compiles the script and its PNG
# files into the bundle, which becomes a shared object OUTPUT_NAME.so.
function(kel3_add_resource_library target script png_dir output_name)
  set(bundle ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle.c)
  file(GLOB pngs ${png_dir}/*.png)
  add_custom_command(OUTPUT ${bundle}
                     COMMAND kel3-rc ${script} ${png_dir} ${bundle}
                     DEPENDS kel3-rc ${script} ${pngs}
                     COMMENT "Compiling resources ${script}")
  add_library(${target} SHARED ${bundle})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output_name}
                        C_VISIBILITY_PRESET hidden)
  kel3_link_libc(${target})
endfunction()

# kel3_link_libc(TARGET)
# A library the program loads calls the program's own exported functions,
# and a resource library calls nothing, so the linker (--as-needed) records
# no library it needs at all; a library without one looks unlinked to a
# package checker and to the loader's tools. Every such library names the C
# library, which the program has loaded anyway.
function(kel3_link_libc target)
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
endfunction()

# kel3_add_fuzzer(NAME SOURCES a.cc LIBS x y)
# A libFuzzer target, built only in the fuzzing configuration (Clang with
# -DKEL3_FUZZ=ON; scripts/fuzz and scripts/test make it in build/fuzz with
# the whole tree instrumented for coverage). Its checked-in corpus lies in
# corpus/NAME beside its source. kel3_fuzzers builds every target.
option(KEL3_FUZZ "Build the libFuzzer targets (Clang only)" OFF)
if(KEL3_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KEL3_FUZZ needs Clang (CXX=clang++)")
endif()
if(KEL3_FUZZ AND NOT TARGET kel3_fuzzers)
  add_custom_target(kel3_fuzzers)
endif()
function(kel3_add_fuzzer name)
  if(NOT KEL3_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kel3_fuzzers ${name})
endfunction()
