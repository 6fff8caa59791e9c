cmake_minimum_required(VERSION 3.25)
# Fails when a source file of src/ includes a header of an area it may not
# see. Run by ctest: cmake -DSRC=<src dir> -P check_includes.cmake
#
# The areas form a strict order, lowest first:
#   util, json, conversation, {parsing, jinja, liquid}, errors, templating,
#   {ffi, python_ffi}
# An area sees the areas below it, except the two template engines, which see
# only util (they are libraries of their own). Areas in braces are
# independent of each other.
set(below_util "")
set(below_json util)
set(below_conversation util json)
set(below_parsing util json conversation)
set(below_jinja util)
set(below_liquid util)
set(below_errors util json conversation parsing jinja liquid)
set(below_templating ${below_errors} errors)
set(below_ffi ${below_templating} templating)
set(below_python_ffi ${below_ffi})

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.c)
set(failures "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" area "${file}")
  if(NOT DEFINED below_${area})
    string(APPEND failures "${file}: area '${area}' has no place in the order\n")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line ${lines})
    string(REGEX MATCH "\"([^\"/]+)/" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    if(NOT target STREQUAL area AND NOT target IN_LIST below_${area})
      string(APPEND failures "${file}: ${line} (${area} may not include ${target})\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that go up or across the order of areas:\n${failures}")
endif()
message(STATUS "Every include goes down the order of areas.")
