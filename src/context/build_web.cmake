# Builds the web interface into OUT_DIR when the output is missing or older
# than the sources of web/, then writes LISTING (one line per output file with
# its SHA-256) only when it changed, so whatever embeds the output is
# rebuilt only then.
#
#   cmake -DWEB_DIR=... -DOUT_DIR=... -DLISTING=... -DNPM=... \
#         -DBACKEND_ORIGIN=... -DSENTRY_DSN=... -DTEST_BUILD=0|1 -P build_web.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var WEB_DIR OUT_DIR LISTING NPM)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "build_web.cmake: ${var} is not set")
  endif()
endforeach()

# Written after a build that succeeded; its time is the output's time.
set(marker "${OUT_DIR}.built")
# The settings the pages are built with; a change rebuilds them.
set(settings_file "${OUT_DIR}.settings")
# The version is read by the pages from CMakeLists.txt itself; it is listed
# here so a new version rebuilds them.
set(settings "ZUVOR_BACKEND_ORIGIN=${BACKEND_ORIGIN}\nZUVOR_SENTRY_DSN=${SENTRY_DSN}\nZUVOR_SIGN_IN_KEY=${SIGN_IN_KEY}\nZUVOR_TEST_BUILD=${TEST_BUILD}\nVERSION=${VERSION}\n")

# A fresh clone: scripts/setup normally installs the packages; a build
# without it installs them exactly as the lock file pins them.
if(NOT EXISTS "${WEB_DIR}/node_modules")
  message(STATUS "[web] npm ci in ${WEB_DIR}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "[web] npm ci failed (${rc})")
  endif()
endif()

set(stale FALSE)
if(NOT EXISTS "${marker}" OR NOT EXISTS "${OUT_DIR}/index.html")
  set(stale TRUE)
  set(reason "no output yet")
endif()
if(NOT stale)
  set(old_settings "")
  if(EXISTS "${settings_file}")
    file(READ "${settings_file}" old_settings)
  endif()
  if(NOT old_settings STREQUAL settings)
    set(stale TRUE)
    set(reason "settings changed")
  endif()
endif()
if(NOT stale)
  # Everything under web/ except what the tools write there.
  file(GLOB top LIST_DIRECTORIES true "${WEB_DIR}/*" "${WEB_DIR}/.*")
  foreach(entry IN LISTS top)
    get_filename_component(name "${entry}" NAME)
    if(name MATCHES "^(node_modules|dist|\\.test-dist|test-artifacts|\\.git|\\.|\\.\\.)$")
      continue()
    endif()
    if(IS_DIRECTORY "${entry}")
      file(GLOB_RECURSE files "${entry}/*")
    else()
      set(files "${entry}")
    endif()
    foreach(file IN LISTS files)
      if(file MATCHES "\\.tsbuildinfo$")
        continue()
      endif()
      if("${file}" IS_NEWER_THAN "${marker}")
        set(stale TRUE)
        set(reason "${file} changed")
        break()
      endif()
    endforeach()
    if(stale)
      break()
    endif()
  endforeach()
endif()

if(stale)
  message(STATUS "[web] building the pages (${reason})")
  file(REMOVE "${marker}")
  # Touched before the build, so a source changed while it runs is newer.
  file(TOUCH "${marker}.new")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env
      "ZUVOR_WEB_OUT_DIR=${OUT_DIR}" "ZUVOR_BACKEND_ORIGIN=${BACKEND_ORIGIN}" "ZUVOR_SENTRY_DSN=${SENTRY_DSN}"
      "ZUVOR_SIGN_IN_KEY=${SIGN_IN_KEY}" "ZUVOR_TEST_BUILD=${TEST_BUILD}" "${NPM}" run build
    WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "[web] npm run build failed (${rc})")
  endif()
  if(NOT EXISTS "${OUT_DIR}/index.html")
    message(FATAL_ERROR "[web] the web build wrote no ${OUT_DIR}/index.html")
  endif()
  file(WRITE "${settings_file}" "${settings}")
  file(RENAME "${marker}.new" "${marker}")
endif()

file(GLOB_RECURSE outputs RELATIVE "${OUT_DIR}" "${OUT_DIR}/*")
list(SORT outputs)
set(listing "")
foreach(file IN LISTS outputs)
  file(SHA256 "${OUT_DIR}/${file}" digest)
  string(APPEND listing "${digest} ${file}\n")
endforeach()
file(WRITE "${LISTING}.tmp" "${listing}")
file(COPY_FILE "${LISTING}.tmp" "${LISTING}" ONLY_IF_DIFFERENT)
file(REMOVE "${LISTING}.tmp")
