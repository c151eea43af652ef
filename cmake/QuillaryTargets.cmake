# Per-target build settings, applied by function so every target gets the same treatment.

function(quillary_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QUILLARY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(quillary_enable_sanitizers target)
  if(QUILLARY_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# quillary_layer(name SOURCES ... [LAYERS ...] [PRIVATE_LIBS ...]): one layer of the agent's core.
# Its objects go into the one shared library quillary_core (see quillary_core_library), so every
# process holds one copy of each process-wide object however many of its modules use them.
# LAYERS are the other layers its code uses (every one it includes or calls, not only through
# another); nothing but quillary_core links a layer. The build and the suite check the list (see
# quillary_check_layers).
function(quillary_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LAYERS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LAYERS} PRIVATE ${ARG_PRIVATE_LIBS})
  quillary_enable_warnings(${name})
  quillary_enable_sanitizers(${name})
  set_target_properties(${name} PROPERTIES QUILLARY_LAYERS "${ARG_LAYERS}")
  set_property(GLOBAL APPEND PROPERTY QUILLARY_CORE_LAYERS ${name})
endfunction()

# quillary_check_layers(): one shared library per layer, of its own objects linked with
# --no-undefined against only the layers it declares, so a call into an undeclared layer fails
# the build (the include test of tests/layers catches what calls nothing, such as a type or an
# inline function). Also writes layers.json in the build folder for that test: each layer and
# library of the project with its folder, sources and declared layers (for a library: the core
# and the libraries it links).
function(quillary_check_layers)
  get_property(layers GLOBAL PROPERTY QUILLARY_CORE_LAYERS)
  # clang does not link the sanitizer runtimes into shared libraries, so --no-undefined cannot
  # hold in the fuzz build; the other builds check.
  if(NOT QUILLARY_FUZZ)
    foreach(layer ${layers})
      add_library(${layer}_layer_check SHARED)
      get_target_property(declared ${layer} QUILLARY_LAYERS)
      set(checks)
      foreach(other ${declared})
        list(APPEND checks ${other}_layer_check)
      endforeach()
      target_link_libraries(${layer}_layer_check PRIVATE ${layer} ${checks})
      target_link_options(${layer}_layer_check PRIVATE -Wl,--no-undefined)
      set_target_properties(${layer}_layer_check PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-check)
      quillary_enable_sanitizers(${layer}_layer_check)
    endforeach()
  endif()
  # Written once every folder is read, so libraries declared after the core are in it too.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quillary_write_layer_manifest)
endfunction()

function(quillary_write_layer_manifest)
  get_property(layers GLOBAL PROPERTY QUILLARY_CORE_LAYERS)
  get_property(libraries GLOBAL PROPERTY QUILLARY_LIBRARIES)
  set(entries)
  foreach(target ${layers} ${libraries})
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(paths)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
      list(APPEND paths "\"${source}\"")
    endforeach()
    list(JOIN paths ", " paths)
    set(kind library)
    set(declared)
    if(target IN_LIST layers)
      set(kind layer)
    endif()
    get_target_property(names ${target} QUILLARY_LAYERS)
    foreach(name ${names})
      # A library's own links: the core and the project's libraries, not Qt or GTest.
      if(name IN_LIST layers OR name IN_LIST libraries OR name MATCHES "^quillary_core")
        list(APPEND declared "\"${name}\"")
      endif()
    endforeach()
    list(JOIN declared ", " declared)
    list(APPEND entries "  {\"name\": \"${target}\", \"kind\": \"${kind}\", \"folder\": \"${folder}\",\n   \"layers\": [${declared}],\n   \"sources\": [${paths}]}")
  endforeach()
  list(JOIN entries ",\n" entries)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.json "{\"root\": \"${PROJECT_SOURCE_DIR}\", \"targets\": [\n${entries}\n]}\n")
endfunction()

# quillary_core_library(): the shared library of every layer declared so far, in
# lib/quillary-agent/ of the build tree and of an install.
function(quillary_core_library)
  get_property(layers GLOBAL PROPERTY QUILLARY_CORE_LAYERS)
  add_library(quillary_core SHARED)
  target_link_libraries(quillary_core PRIVATE ${layers})
  target_include_directories(quillary_core PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(quillary_core PUBLIC Threads::Threads)
  set_target_properties(quillary_core PROPERTIES
    OUTPUT_NAME quillary-core
    LIBRARY_OUTPUT_DIRECTORY ${QUILLARY_PRIVATE_LIB_DIR}
    INSTALL_RPATH "$ORIGIN")
  quillary_enable_sanitizers(quillary_core)
  install(TARGETS quillary_core LIBRARY DESTINATION ${QUILLARY_PRIVATE_LIB_INSTALL_DIR})
  # The same objects as an archive, for a program packaged without the agent (the development
  # server): it takes only the objects it calls. Never linked beside quillary_core.
  add_library(quillary_core_static STATIC)
  target_link_libraries(quillary_core_static PRIVATE ${layers})
  target_include_directories(quillary_core_static PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(quillary_core_static PUBLIC Threads::Threads)
  quillary_enable_sanitizers(quillary_core_static)
  quillary_check_layers()
endfunction()

# quillary_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]): a static library
# outside the core (the launchd library, test doubles, tools). It reaches the core through
# quillary_core, never through a layer.
function(quillary_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  quillary_enable_warnings(${name})
  quillary_enable_sanitizers(${name})
  # What it links, for the include check: the core (every layer) and the project's libraries.
  set_target_properties(${name} PROPERTIES QUILLARY_LAYERS "${ARG_PUBLIC_LIBS};${ARG_PRIVATE_LIBS}")
  set_property(GLOBAL APPEND PROPERTY QUILLARY_LIBRARIES ${name})
endfunction()

# quillary_set_rpath(target FOLDER): where an installed program or module finds quillary_core,
# given the install folder it lives in (relative to the prefix).
function(quillary_set_rpath target folder)
  file(RELATIVE_PATH relative "/prefix/${folder}" "/prefix/${QUILLARY_PRIVATE_LIB_INSTALL_DIR}")
  set(rpath "$ORIGIN/${relative}")
  if(relative STREQUAL "")
    set(rpath "$ORIGIN")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

# quillary_module(name SOURCES ... [LIBS ...] [COMPONENT c]): a module the agent's programs load at
# run time (lib<name>.so in the private library folder, beside the core), so that what it links is
# mapped only by a process that uses it; COMPONENT puts it in a package of its own. Only what it
# marks visible is exported.
function(quillary_module name)
  cmake_parse_arguments(ARG "" "COMPONENT" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${QUILLARY_PRIVATE_LIB_DIR}
    CXX_VISIBILITY_PRESET hidden)
  quillary_set_rpath(${name} ${QUILLARY_PRIVATE_LIB_INSTALL_DIR})
  quillary_enable_warnings(${name})
  quillary_enable_sanitizers(${name})
  if(ARG_COMPONENT)
    install(TARGETS ${name} LIBRARY DESTINATION ${QUILLARY_PRIVATE_LIB_INSTALL_DIR}
            COMPONENT ${ARG_COMPONENT})
  else()
    install(TARGETS ${name} LIBRARY DESTINATION ${QUILLARY_PRIVATE_LIB_INSTALL_DIR})
  endif()
endfunction()

# quillary_executable(name SOURCES ... [LIBS ...])
function(quillary_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  quillary_enable_warnings(${name})
  quillary_enable_sanitizers(${name})
endfunction()

# quillary_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [PROPERTIES ...])
# One GoogleTest binary per unit; its cases are discovered when ctest runs, not at build time.
# PROPERTIES are further test properties of every case (name value ...).
function(quillary_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillary_test_support GTest::gmock GTest::gtest_main)
  quillary_enable_warnings(${name})
  quillary_enable_sanitizers(${name})
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  list(APPEND properties ${ARG_PROPERTIES})
  if(properties)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                         PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# quillary_add_benchmark(name SOURCES ... [LIBS ...])
function(quillary_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  quillary_enable_warnings(${name})
endfunction()

# quillary_add_fuzzer(name SOURCES ... [LIBS ...] [SEEDS folder ...] [ARGS ...]): libFuzzer
# target, clang only, built by the target quillary_fuzzers. Its ctest test fuzz.NAME runs every
# file of the SEEDS folders once (seeds and reproducers of faults found) and fails on the first
# crash, leak or undefined behaviour; ARGS are further libFuzzer options of that replay.
function(quillary_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
                                         -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT TARGET quillary_fuzzers)
    add_custom_target(quillary_fuzzers)
  endif()
  add_dependencies(quillary_fuzzers ${name})
  if(NOT ARG_SEEDS)
    message(FATAL_ERROR "fuzz target ${name} has no SEEDS")
  endif()
  set(folders)
  foreach(folder ${ARG_SEEDS})
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(APPEND folders ${folder})
  endforeach()
  # What fails is kept in the build folder, not beside the sources.
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz/artifacts)
  file(MAKE_DIRECTORY ${artifacts})
  add_test(NAME fuzz.${name}
           COMMAND ${name} -runs=0 -artifact_prefix=${artifacts}/${name}- ${ARG_ARGS} ${folders})
  set(environment "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1"
                  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  find_program(QUILLARY_LLVM_SYMBOLIZER NAMES llvm-symbolizer-19 llvm-symbolizer
               PATHS /usr/lib/llvm-19/bin)
  if(QUILLARY_LLVM_SYMBOLIZER)
    list(APPEND environment "ASAN_SYMBOLIZER_PATH=${QUILLARY_LLVM_SYMBOLIZER}")
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 120)
endfunction()
