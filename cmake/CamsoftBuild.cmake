# Build rules shared by every deliverable: warnings, sanitizers, fuzzing, tests and benchmarks.
include_guard(GLOBAL)

find_program(CAMSOFT_CCACHE ccache)
if(CAMSOFT_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${CAMSOFT_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CAMSOFT_CCACHE})
endif()

add_compile_options(-Wall -Wextra)

# On the camera (32-bit ARM) time and file offsets are 64-bit as well.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

if(CAMSOFT_SANITIZE)
    list(JOIN CAMSOFT_SANITIZE "," _camsoft_san)
    add_compile_options(-fsanitize=${_camsoft_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_camsoft_san})
endif()

if(CAMSOFT_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "CAMSOFT_FUZZ needs clang (use the fuzz preset)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(camsoft_fuzzers)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(CAMSOFT_TESTS)
    find_package(GTest REQUIRED)
endif()
if(CAMSOFT_BENCH)
    find_package(benchmark QUIET)
endif()

# True when the test executables run under an emulator (the armhf build under qemu-user).
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(CAMSOFT_EMULATED ON)
else()
    set(CAMSOFT_EMULATED OFF)
endif()

# camsoft_add_deliverable(<option> <folder>): a deliverable's folder, once it has a CMakeLists.txt.
function(camsoft_add_deliverable option folder)
    if(${option} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
        add_subdirectory(${folder})
    endif()
endfunction()

# camsoft_add_subdirectories(): every direct subfolder that has a CMakeLists.txt, in name order.
# Used by folders that collect independent areas (platform/, vistrel/tests/, ...).
function(camsoft_add_subdirectories)
    file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _children)
    foreach(_child IN LISTS _children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endfunction()

# camsoft_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...]
#                   [ENVIRONMENT ...] [TIMEOUT s] [NO_MAIN])
# One executable, registered as one test. Label "tsan" marks tests the ThreadSanitizer stage runs.
# Tests see CAMSOFT_UNDER_EMULATION=1 when they run under qemu-user.
function(camsoft_add_gtest name)
    if(NOT CAMSOFT_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(T_NO_MAIN)
        target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    else()
        target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                              Threads::Threads)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(_env ${T_ENVIRONMENT})
    if(CAMSOFT_EMULATED)
        list(APPEND _env CAMSOFT_UNDER_EMULATION=1)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(_env)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
    endif()
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
endfunction()

# camsoft_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# With CAMSOFT_FUZZ: a libFuzzer executable listed in fuzzers.txt for scripts/test.
# Otherwise: the same entry point behind a small driver that replays the seed corpus as a test,
# so every build (and the sanitizer build) runs the seeds.
function(camsoft_add_fuzzer name)
    cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(F_CORPUS AND NOT IS_ABSOLUTE ${F_CORPUS})
        set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
    endif()
    if(CAMSOFT_FUZZ)
        add_executable(${name} ${F_SOURCES})
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(camsoft_fuzzers ${name})
        set_property(GLOBAL APPEND PROPERTY CAMSOFT_FUZZER_LIST "${name}|$<TARGET_FILE:${name}>|${F_CORPUS}")
    else()
        add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        if(CAMSOFT_TESTS AND F_CORPUS)
            add_test(NAME ${name}_seeds COMMAND ${name} ${F_CORPUS})
            set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 300)
        endif()
    endif()
endfunction()

# camsoft_add_benchmark(<name> SOURCES ... [LIBS ...]): built when Google Benchmark is there.
function(camsoft_add_benchmark name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT CAMSOFT_BENCH OR NOT benchmark_FOUND OR CAMSOFT_FUZZ)
        return()
    endif()
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
    set_property(GLOBAL APPEND PROPERTY CAMSOFT_BENCH_LIST "${name}|$<TARGET_FILE:${name}>")
endfunction()

# Writes fuzzers.txt and benchmarks.txt (name|path[|corpus] a line) into the build folder.
function(camsoft_write_fuzzer_list)
    get_property(_fuzzers GLOBAL PROPERTY CAMSOFT_FUZZER_LIST)
    list(JOIN _fuzzers "\n" _text)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${_text}\n")
    get_property(_benches GLOBAL PROPERTY CAMSOFT_BENCH_LIST)
    list(JOIN _benches "\n" _btext)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/benchmarks.txt CONTENT "${_btext}\n")
endfunction()

# camsoft_install_c_library(<target> <pc.in>): installs a deliverable's shared library with its
# public header and a pkg-config file. The pkg-config file finds the prefix from its own place, so
# an install under another prefix (cmake --install --prefix, DESTDIR staging) still points at the
# right folders; <pc.in> uses @CAMSOFT_PC_PREFIX@ for its prefix line.
function(camsoft_install_c_library target pc_in)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(CAMSOFT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    else()
        file(RELATIVE_PATH _to_prefix "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
        string(REGEX REPLACE "/$" "" _to_prefix "${_to_prefix}")
        set(CAMSOFT_PC_PREFIX "\${pcfiledir}/${_to_prefix}")
    endif()
    get_filename_component(_pc_name ${pc_in} NAME_WLE)
    configure_file(${pc_in} ${CMAKE_CURRENT_BINARY_DIR}/${_pc_name} @ONLY)
    install(TARGETS ${target}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_pc_name} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
