# zuvor_library(NAME SOURCES... [DEPS ...]): one static library per subsystem
# or layer. A subsystem without sources yet is an interface library, so its
# dependents link the same way before and after its code arrives.
function(zuvor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zuvor_test(NAME SOURCES... DEPS ... [LABELS ...] [SHARED_DEVICES ...]): one
# GoogleTest binary, registered with CTest case by case. SHARED_DEVICES names
# what the session offers once for everybody ("pulseaudio": its null sink and
# sine source); cases that use the same device never run at the same time, or
# a tone one test plays would end up in another test's recording.
# Parameterised cases are named by their index: a case's printed value (raw
# bytes of a struct) makes an unreadable name.
function(zuvor_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;SHARED_DEVICES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties "")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SHARED_DEVICES)
    list(APPEND properties RESOURCE_LOCK "${ARG_SHARED_DEVICES}")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
  endif()
endfunction()
