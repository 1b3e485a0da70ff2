# tavrix_library(<name> DEPS <targets...>)
# A static library from every source in the calling folder.
function(tavrix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tavrix_test(<name> [SERIAL] [RACE_CHECKED_PROCESSORS <n>] DEPS <targets...>)
# One test executable from every source in the calling folder, run through CTest.
# SERIAL: the tests measure real-time pace and run alone, never beside other tests.
# RACE_CHECKED_PROCESSORS: under ThreadSanitizer each test counts as n of ctest's parallel jobs (live
# media, whose every thread runs checked, keeps up only with that much room).
# Each test carries the executable's name as its label (ctest -L <name>).
function(tavrix_test name)
  cmake_parse_arguments(ARG "SERIAL" "RACE_CHECKED_PROCESSORS" "DEPS" ${ARGN})
  # A test still running after this long counts as hung. Under the race checker every access is
  # checked: a test that enables an output fifty times, filling whole frames each time, takes minutes.
  set(_timeout 300)
  if(TAVRIX_SANITIZE STREQUAL "thread")
    set(_timeout 900)
  endif()
  set(_properties "")
  if(ARG_SERIAL)
    set(_properties RUN_SERIAL TRUE)
  endif()
  if(ARG_RACE_CHECKED_PROCESSORS AND TAVRIX_SANITIZE STREQUAL "thread")
    list(APPEND _properties PROCESSORS ${ARG_RACE_CHECKED_PROCESSORS})
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE tavrix_test_main ${ARG_DEPS})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${_timeout} LABELS ${name} ${_properties})
endfunction()
