# Warning flags, set on each of our own targets rather than globally, so that
# a parent project's targets keep their own flags and our flags never reach
# the users of the installed package.
#
# quenla_set_warnings(dir) gives the flags to every compiled target defined
# in dir and the folders below it; the root CMakeLists.txt calls it last, so
# that a target added anywhere in the tree gets them without further ado.

set(QUENLA_WARNING_FLAGS -Wall -Wextra)
# GCC 12 at -O3 reports overlapping copies inside libstdc++'s own
# std::string code wherever a literal is prepended to a string
# (`"'" + std::string(name)`; GCC bug 105651): a false positive, and the only
# thing -Wrestrict reported in this tree.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUENLA_WARNING_FLAGS $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(QUENLA_WERROR)
  list(APPEND QUENLA_WARNING_FLAGS -Werror)
endif()

function(quenla_set_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${QUENLA_WARNING_FLAGS})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    quenla_set_warnings(${subdir})
  endforeach()
endfunction()
