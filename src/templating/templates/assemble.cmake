# Assembles the built-in template texts from the sources of this folder.
#
# Every file NAME.in at the top of the folder becomes the built-in text NAME.
# A source names another source of the folder with a marker @@path@@ (the
# path relative to this folder); the marker is replaced by that source's
# text, wherever it stands, and markers inside it are replaced in turn. One
# final line break of every source file is dropped, so a source that is
# included on a line of its own takes exactly that line.
#
# Texts under prose/ are plain text shared by the Liquid and Jinja templates:
# they must not hold template syntax ("{{", "{%" or "{#"), so that a wording
# change cannot change what a template does.
#
# quenla_assemble_templates(SOURCE_DIR OUTPUT_DIR NAMES_VAR) writes each text
# to OUTPUT_DIR/NAME (only when it changed), sets NAMES_VAR to the sorted
# names and makes every source a configure dependency.

function(_quenla_template_source dir rel out_var)
  set(path "${dir}/${rel}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "built-in templates: no source ${rel}")
  endif()
  file(READ "${path}" text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  if(rel MATCHES "^prose/" AND text MATCHES "{{|{%|{#")
    message(FATAL_ERROR "built-in templates: ${rel} holds template syntax")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(_quenla_assemble_one dir rel out_var)
  _quenla_template_source("${dir}" "${rel}" text)
  # Each round replaces every occurrence of one marker; a source that
  # includes itself, directly or not, would never finish.
  set(rounds 0)
  while(TRUE)
    string(REGEX MATCH "@@[A-Za-z0-9_./-]+@@" marker "${text}")
    if(marker STREQUAL "")
      break()
    endif()
    string(REGEX REPLACE "^@@(.+)@@$" "\\1" inner "${marker}")
    _quenla_template_source("${dir}" "${inner}" part)
    string(REPLACE "${marker}" "${part}" text "${text}")
    math(EXPR rounds "${rounds} + 1")
    if(rounds GREATER 1000)
      message(FATAL_ERROR "built-in templates: ${rel} includes itself through ${inner}")
    endif()
  endwhile()
  if(text MATCHES "@@")
    message(FATAL_ERROR "built-in templates: ${rel} holds a malformed @@ marker")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(quenla_assemble_templates dir out_dir names_var)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  file(GLOB skeletons CONFIGURE_DEPENDS "${dir}/*.in")
  list(SORT skeletons)
  set(names "")
  foreach(skeleton ${skeletons})
    get_filename_component(file_name "${skeleton}" NAME)
    string(REGEX REPLACE "\\.in$" "" name "${file_name}")
    _quenla_assemble_one("${dir}" "${file_name}" text)
    set(out "${out_dir}/${name}")
    set(old "")
    if(EXISTS "${out}")
      file(READ "${out}" old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE "${out}" "${text}")
    endif()
    list(APPEND names "${name}")
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()
