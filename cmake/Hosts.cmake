# Asks an interpreter what it is, and makes the module for it.

set(NOLVEX_VERSIONS 2.6 2.7 3.1 3.2 3.3 3.4 3.6)

# Sets HOST_COMMAND, HOST_MODULE and HOST_<KEY> for every key that describe_host.py prints.
function(nolvex_describe_host host)
  if(host MATCHES "/")
    get_filename_component(command "${host}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  else()
    find_program(command "${host}" NO_CACHE)
  endif()
  if(NOT EXISTS "${command}")
    message(FATAL_ERROR "There is no interpreter ${host}.")
  endif()

  set(script "${PROJECT_SOURCE_DIR}/cmake/describe_host.py")
  execute_process(COMMAND "${command}" "${script}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE lines ERROR_VARIABLE errors)
  file(READ "${command}" header LIMIT 5 HEX)
  if(failed AND header STREQUAL "7f454c4601") # a 32-bit program that the kernel cannot start
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tools/need-packages" qemu-user)
    set(command qemu-i386 "${command}")
    execute_process(COMMAND ${command} "${script}"
      RESULT_VARIABLE failed OUTPUT_VARIABLE lines ERROR_VARIABLE errors)
  endif()

  foreach(key VERSION CPYTHON DEBUG STACKLESS POINTER_SIZE INCLUDES PREFIX LIBRARY)
    set(${key} "")
    if(lines MATCHES "(^|\n)${key}=([^\n]*)")
      set(${key} "${CMAKE_MATCH_2}")
    endif()
    set(HOST_${key} "${${key}}" PARENT_SCOPE)
  endforeach()
  if(failed AND NOT VERSION)
    string(REPLACE "\n" "\n " errors "\n${errors}") # CMake leaves indented lines as they are
    message(FATAL_ERROR "${host} does not start (${failed}):${errors}")
  endif()
  if(NOT CPYTHON OR NOT VERSION IN_LIST NOLVEX_VERSIONS)
    message(FATAL_ERROR "${host} is not supported: nolvex builds for CPython and Stackless Python "
      "2.6, 2.7, 3.1 to 3.4 and 3.6.")
  endif()
  if(failed OR NOT INCLUDES)
    message(FATAL_ERROR "${host} cannot say where its headers are; is distutils installed?\n"
      "${errors}")
  endif()

  string(REPLACE "." "" module "nolvex${VERSION}")
  if(DEBUG)
    string(APPEND module pydebug)
  endif()
  if(STACKLESS)
    string(APPEND module stackless)
  endif()
  if(POINTER_SIZE EQUAL 8)
    string(APPEND module x64)
  else()
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tools/need-packages" g++-multilib)
  endif()
  set(HOST_MODULE ${module} PARENT_SCOPE)
  set(HOST_COMMAND "${command}" PARENT_SCOPE)
endfunction()

# Makes the target <module>_host, which carries the settings for code that runs in the host.
function(nolvex_add_host_settings)
  set(target ${HOST_MODULE}_host)
  string(REPLACE "." "" version ${HOST_VERSION})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
  target_include_directories(${target} SYSTEM INTERFACE ${HOST_INCLUDES})
  target_compile_definitions(${target} INTERFACE
    NOLVEX_MODULE=${HOST_MODULE} NOLVEX_HOST_VERSION=${version} NOLVEX_HOST_DEBUG=${HOST_DEBUG}
    NOLVEX_HOST_STACKLESS=${HOST_STACKLESS} NOLVEX_HOST_POINTER_SIZE=${HOST_POINTER_SIZE}
    $<$<NOT:$<BOOL:${HOST_DEBUG}>>:NDEBUG>)
  target_compile_options(${target} INTERFACE "SHELL:-include platform/host.h")
  # Debian's debug headers are links to the release ones; followed, they lead g++ to the release
  # pyconfig.h.
  target_compile_options(${target} INTERFACE
    $<$<CXX_COMPILER_ID:GNU>:-fno-canonical-system-headers>)
  if(HOST_POINTER_SIZE EQUAL 4)
    target_compile_options(${target} INTERFACE -m32)
    target_link_options(${target} INTERFACE -m32)
  endif()
endfunction()

# Makes <folder>/<name>.so, an extension that leaves the interpreter's symbols to the host.
function(nolvex_add_extension target name folder)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX .so LIBRARY_OUTPUT_DIRECTORY "${folder}")
  target_link_libraries(${target} PRIVATE ${HOST_MODULE}_host ${CMAKE_DL_LIBS})
  if(APPLE)
    target_link_options(${target} PRIVATE
      LINKER:-undefined,dynamic_lookup LINKER:-dead_strip_dylibs
      LINKER:-exported_symbol,_init${name}* LINKER:-exported_symbol,_PyInit_${name}*)
  else()
    target_link_options(${target} PRIVATE -pthread LINKER:--as-needed
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
  endif()
endfunction()

# Makes the module as the target <name>, and its objects as <name>_objects. Further arguments are
# flags for both the compiler and the linker.
function(nolvex_add_module name folder)
  add_library(${name}_objects OBJECT ${NOLVEX_SOURCES})
  target_link_libraries(${name}_objects PUBLIC ${HOST_MODULE}_host)
  target_compile_options(${name}_objects PRIVATE
    -fno-exceptions -fno-rtti -fno-threadsafe-statics ${ARGN})
  nolvex_add_extension(${name} ${HOST_MODULE} "${folder}" $<TARGET_OBJECTS:${name}_objects>)
  target_link_options(${name} PRIVATE ${ARGN})
endfunction()

# Adds the host's view of the sources to the target "tidy".
function(nolvex_add_tidy)
  set(target ${HOST_MODULE}_host)
  set(runs)
  foreach(source ${NOLVEX_SOURCES})
    get_filename_component(unit "${source}" NAME_WE)
    add_custom_command(OUTPUT tidy-${HOST_MODULE}-${unit}
      COMMAND clang-tidy --quiet "${source}" -- -std=c++17 -fno-caret-diagnostics
        "-I${PROJECT_SOURCE_DIR}/src"
        "-isystem$<JOIN:$<TARGET_PROPERTY:${target},INTERFACE_SYSTEM_INCLUDE_DIRECTORIES>,;-isystem>"
        "-D$<JOIN:$<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>,;-D>"
      COMMENT "clang-tidy ${unit} (${HOST_MODULE})" COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND runs tidy-${HOST_MODULE}-${unit})
  endforeach()
  set_source_files_properties(${runs} PROPERTIES SYMBOLIC ON)
  add_custom_target(tidy_${HOST_MODULE} DEPENDS ${runs})
  add_dependencies(tidy tidy_${HOST_MODULE})
endfunction()
