# The tests of one host: GoogleTest for what Python cannot reach, unittest for the rest.

find_package(GTest REQUIRED)
set(tests "${CMAKE_CURRENT_LIST_DIR}")
set(skipped "${PROJECT_BINARY_DIR}/skipped")
file(REMOVE_RECURSE "${skipped}")
file(MAKE_DIRECTORY "${skipped}")
file(GLOB python_tests CONFIGURE_DEPENDS "${tests}/python/test_*.py")

add_test(NAME includes COMMAND "${tests}/check-includes")
add_test(NAME setup COMMAND "${tests}/check-setup")

# Further arguments are settings for the environment.
function(nolvex_add_python_tests label folder)
  foreach(file ${python_tests})
    get_filename_component(unit "${file}" NAME_WE)
    if(unit STREQUAL test_stackless AND NOT HOST_STACKLESS)
      continue()
    endif()
    add_test(NAME ${label}.${unit} COMMAND ${HOST_COMMAND} -B "${tests}/python/run.py" ${unit})
    list(JOIN HOST_COMMAND "|" command)
    set(environment "NOLVEX_MODULE=${folder}/${HOST_MODULE}.so" "NOLVEX_PYTHON=${command}"
      "NOLVEX_SKIPPED=${skipped}/${label}.${unit}" ${ARGN})
    set_tests_properties(${label}.${unit} PROPERTIES TIMEOUT 900 ENVIRONMENT "${environment}")
  endforeach()
endfunction()

# Makes and runs a program that embeds the host.
function(nolvex_add_native_test name)
  get_filename_component(library "${HOST_LIBRARY}" REALPATH)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES
    ENABLE_EXPORTS ON RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE
    ${HOST_MODULE}_host GTest::gtest "${library}" ${CMAKE_DL_LIBS} m util)
  # A static libpython need not be position-independent.
  target_link_options(${name} PRIVATE -no-pie LINKER:--wrap=calloc)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 120 ENVIRONMENT "PYTHONHOME=${HOST_PREFIX};ASAN_OPTIONS=detect_leaks=0")
endfunction()

function(nolvex_add_sanitized_tests)
  set(label ${HOST_MODULE}.sanitized)
  set(flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  nolvex_add_module(${label} "${PROJECT_BINARY_DIR}/sanitized" ${flags})
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libasan.so
    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The interpreters themselves do not free everything at exit.
  nolvex_add_python_tests(${label} "${PROJECT_BINARY_DIR}/sanitized"
    "LD_PRELOAD=${runtime}" ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc)
  if(TARGET ${HOST_MODULE}_native_tests)
    nolvex_add_native_test(${label}.native
      $<TARGET_OBJECTS:${HOST_MODULE}_native_tests> $<TARGET_OBJECTS:${label}_objects>)
    target_link_options(${label}.native PRIVATE ${flags})
  endif()
endfunction()

function(nolvex_add_tests)
  nolvex_add_python_tests(${HOST_MODULE} "${PROJECT_BINARY_DIR}/modules")
  if(HOST_VERSION VERSION_GREATER_EQUAL 3.4 AND HOST_POINTER_SIZE EQUAL 8)
    add_test(NAME ${HOST_MODULE}.venv COMMAND "${tests}/check-setup" ${HOST_COMMAND})
  endif()
  if(APPLE)
    file(WRITE "${skipped}/${HOST_MODULE}"
      "Skipped ${HOST_MODULE}: the tests that need GNU tools\n")
    return()
  endif()
  add_test(NAME ${HOST_MODULE}.linkage
    COMMAND "${tests}/check-linkage" $<TARGET_FILE:${HOST_MODULE}>)
  set_tests_properties(${HOST_MODULE}.linkage PROPERTIES TIMEOUT 60)

  if(HOST_LIBRARY AND HOST_POINTER_SIZE EQUAL CMAKE_SIZEOF_VOID_P)
    add_library(${HOST_MODULE}_native_tests OBJECT "${tests}/native/embedded.cpp"
      "${tests}/native/support_test.cpp" "${tests}/native/locations_test.cpp"
      "${tests}/native/dialects_test.cpp")
    target_link_libraries(${HOST_MODULE}_native_tests PRIVATE ${HOST_MODULE}_host GTest::gtest)
    target_compile_options(${HOST_MODULE}_native_tests PRIVATE -O0)
    nolvex_add_native_test(${HOST_MODULE}.native
      $<TARGET_OBJECTS:${HOST_MODULE}_native_tests> $<TARGET_OBJECTS:${HOST_MODULE}_objects>)
  else()
    file(WRITE "${skipped}/${HOST_MODULE}.native"
      "Skipped ${HOST_MODULE}.native: no libpython that this machine's GoogleTest can link with\n")
  endif()

  if(HOST_IS_SAMPLE AND HOST_LIBRARY)
    nolvex_add_native_test(${HOST_MODULE}.cframes
      "${tests}/native/embedded.cpp" "${tests}/native/cframes_test.cpp" ${NOLVEX_SOURCES})
    target_compile_definitions(${HOST_MODULE}.cframes PRIVATE
      "NOLVEX_CFRAME_HEADER=\"${tests}/native/cframe_standin.h\"")
    target_compile_options(${HOST_MODULE}.cframes PRIVATE -O0)
  endif()
  if(HOST_IS_SAMPLE AND CMAKE_CXX_COMPILER_ID STREQUAL GNU)
    nolvex_add_sanitized_tests()
  elseif(HOST_IS_SAMPLE)
    file(WRITE "${skipped}/${HOST_MODULE}.sanitized"
      "Skipped ${HOST_MODULE}.sanitized: it preloads the sanitizer runtime of g++\n")
  endif()
endfunction()
