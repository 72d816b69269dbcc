# kx_layer(NAME [DEPS lib...])
# Builds the Qt-free static library kx_NAME from the *.cpp files directly in the calling folder
# (not from its ui/ subfolder, which holds the Qt screens; see kx_ui_library).
function(kx_layer name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(kx_${name} STATIC ${srcs})
    target_include_directories(kx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kx_${name} PUBLIC kx_common ${A_DEPS})
  else()
    add_library(kx_${name} INTERFACE)
    target_include_directories(kx_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kx_${name} INTERFACE kx_common ${A_DEPS})
  endif()
endfunction()

# kx_ui_library(NAME [DEPS lib...])
# Builds the static Qt Widgets library kx_NAME from every *.cpp and *.h directly in the calling
# folder: the screens of one subsystem (its ui/ folder), or the widget toolkit (src/ui). A
# program's main routine lives in a subfolder of its own, outside the library.
function(kx_ui_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(kx_${name} STATIC ${srcs})
  set_target_properties(kx_${name} PROPERTIES AUTOMOC ON)
  target_include_directories(kx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kx_${name} PUBLIC Qt6::Widgets ${A_DEPS})
endfunction()

# kx_gtest(NAME SOURCES... [LIBS lib...] [LABELS label...])
# One GoogleTest binary and one CTest test that runs all of its cases in one process, carrying the
# labels (default: unit). Unit tests take milliseconds each, far less than starting a sanitizer
# build's process, so a process per case would spend most of the time starting up; the binary's
# own output names each case, and `ctest -R unit_cli --output-on-failure` or
# `build/debug/bin/unit_cli --gtest_filter=...` runs some of them.
function(kx_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  kx_unity(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 600)
endfunction()

# kx_use_ccache()
# Compiles through ccache when KX_CCACHE is on and ccache is installed (and no launcher was
# chosen already). Paths below the source folder are hashed relative to it, and the build folder
# is not hashed, so every checkout of the project on a machine shares one cache: a second clone,
# a work tree or a CI run rebuilds from it.
function(kx_use_ccache)
  if(NOT KX_CCACHE OR CMAKE_CXX_COMPILER_LAUNCHER)
    return()
  endif()
  find_program(KX_CCACHE_PROGRAM ccache)
  if(NOT KX_CCACHE_PROGRAM)
    return()
  endif()
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
               ${KX_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
endfunction()

# kx_use_fast_linker()
# Links with mold, else lld, when the compiler can use it here; otherwise leaves the default.
function(kx_use_fast_linker)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} KX_LINKER_${linker})
    if(KX_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      return()
    endif()
  endforeach()
endfunction()

# kx_unity(TARGET)
# Compiles the target's sources in batches of KX_UNITY_BATCH files (a unity build) when
# KX_UNITY_TESTS is on. Test files spend most of their compile time on what they share
# (GoogleTest's and the JSON library's templates and headers), so a batch of them compiles in
# about half the time of its files one by one. The files of one batch share a translation unit:
# names in their anonymous namespaces must differ.
function(kx_unity target)
  if(KX_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${KX_UNITY_BATCH})
  endif()
endfunction()
