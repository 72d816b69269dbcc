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

# kx_unit_test(NAME SOURCES... [LIBS lib...] [LABELS label...])
# One GoogleTest binary; each test case becomes a CTest test carrying the labels (default: unit).
function(kx_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${A_LABELS}")
endfunction()
