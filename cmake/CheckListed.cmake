# Fails, naming them, when C++ files of the source tree are missing from the lists in the build
# files, which a merge can do without a word: a file that no list names is never compiled.
#   cmake -DSOURCE_DIR=<tree> -DLISTED=<file with one listed path a line> -P CheckListed.cmake

cmake_minimum_required(VERSION 3.25)
file(STRINGS ${LISTED} listed)
file(GLOB_RECURSE present RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
  ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.cpp
  ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/fuzz/*.cpp
  ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/bench/*.cpp)
set(missing "")
foreach(file ${present})
  if(NOT ${SOURCE_DIR}/${file} IN_LIST listed)
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " lines)
  message(FATAL_ERROR "Not in any CMakeLists.txt, so not built:\n  ${lines}\nAdd each to its folder's list.")
endif()
