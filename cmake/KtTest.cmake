# kt_add_test(name SOURCES ... LIBS ...): one GoogleTest target per folder,
# run with a private registry store and the offscreen Qt platform.
function(kt_add_test name)
  if(NOT KT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KT_TESTDATA_DIR="${KT_TESTDATA_DIR}"
    KT_SOURCE_DIR="${KT_SOURCE_DIR}"
    KT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KT_REGISTRY_DIR=${KT_BUILD_REGISTRY};QT_QPA_PLATFORM=offscreen")
endfunction()
