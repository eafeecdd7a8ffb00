# The demo and the benchmark of one host. Both are also tests, which show only that they run.

add_custom_target(bench)

function(nolvex_add_demo)
  set(command "${CMAKE_COMMAND}" -E env "PYTHONPATH=${PROJECT_BINARY_DIR}/modules"
    ${HOST_COMMAND} -B "${PROJECT_SOURCE_DIR}/examples/debug_server.py")
  if(NOT TARGET demo)
    add_custom_target(demo COMMAND ${command} DEPENDS ${HOST_MODULE} COMMENT "Demo" USES_TERMINAL)
  endif()
  if(NOLVEX_TESTS)
    add_test(NAME ${HOST_MODULE}.demo COMMAND ${command})
    set_tests_properties(${HOST_MODULE}.demo PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION
      "^line +bill:9 .*item='cake'.*return 15 +price:3 .*> continue_run\nThe bill comes to 21")
  endif()
endfunction()

function(nolvex_add_bench)
  set(folder "${PROJECT_BINARY_DIR}/bench/${HOST_MODULE}")
  nolvex_add_extension(${HOST_MODULE}_floor floor "${folder}"
    "${PROJECT_SOURCE_DIR}/bench/floor.cpp")
  set(command ${HOST_COMMAND} -B "${PROJECT_SOURCE_DIR}/bench/bench.py"
    $<TARGET_FILE:${HOST_MODULE}> "${folder}")
  # USES_TERMINAL also keeps two hosts from being timed at once.
  add_custom_target(bench_${HOST_MODULE} COMMAND ${command}
    DEPENDS modules ${HOST_MODULE}_floor COMMENT "Benchmark" USES_TERMINAL)
  add_dependencies(bench bench_${HOST_MODULE})
  if(NOLVEX_TESTS)
    add_test(NAME ${HOST_MODULE}.bench COMMAND ${command} --smoke)
    set_tests_properties(${HOST_MODULE}.bench PROPERTIES TIMEOUT 120)
  endif()
endfunction()
