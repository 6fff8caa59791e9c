# Assembles the built-in template texts from the sources of this folder
# (README.md shows the sources and how to trace a line of a text).
#
# Every file NAME.in at the top of the folder becomes the built-in text NAME.
# A source names another source of the folder with a marker @@path@@ (the
# path relative to this folder); the marker is replaced by that source's
# text, wherever it stands, and markers inside it are replaced in turn.
#
# - A line that starts with "@@#" is a comment of the assembler and is
#   dropped with its line break. Every source opens with one: what it holds
#   and which texts use it.
# - A line "@@define NAME VALUE" of a NAME.in is dropped too; in that text,
#   @@NAME@@ stands for VALUE (which may hold markers) in every source. One
#   fragment serves texts that differ in a token or a block this way.
# - One final line break of every source file is dropped, so a source that
#   is included on a line of its own takes exactly that line. A source may
#   not end in a blank line: a text that ends in a line break says so with
#   the marker @@line-break-at-end@@ alone on the last line of its NAME.in.
# - Texts under prose/ are plain text shared by the Liquid and Jinja
#   templates: they must not hold template syntax ("{{", "{%" or "{#"), so
#   that a wording change cannot change what a template does.
#
# quenla_assemble_templates(SOURCE_DIR OUTPUT_DIR NAMES_VAR) writes each text
# to OUTPUT_DIR/NAME and its map to OUTPUT_DIR/NAME.map: line N of the map
# tells where line N of the text comes from, as the "source:line" of every
# piece of it, a tab, and the line itself. Each prose block is also written
# assembled to OUTPUT_DIR/prose/, for the tests. Files are written only when
# they changed. NAMES_VAR is set to the sorted names; every source is a
# configure dependency.

set(_quenla_marker_regex "@@[A-Za-z0-9_./-]+@@")

# The text of source `rel`: comment lines and one final line break dropped.
function(_quenla_template_source dir rel out_var)
  set(path "${dir}/${rel}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "built-in templates: no source ${rel}")
  endif()
  file(READ "${path}" raw)
  if(NOT raw MATCHES "^@@#")
    message(FATAL_ERROR "built-in templates: ${rel} does not open with an @@# comment line")
  endif()
  # Comment lines go with their line break; the numbering of the remaining
  # lines keeps the file's, through the list of their line numbers.
  set(text "")
  set(numbers "")
  set(number 0)
  while(NOT raw STREQUAL "")
    math(EXPR number "${number} + 1")
    string(FIND "${raw}" "\n" end)
    if(end EQUAL -1)
      set(line "${raw}")
      set(raw "")
      set(break "")
    else()
      string(SUBSTRING "${raw}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${raw}" ${end} -1 raw)
      set(break "\n")
    endif()
    if(line MATCHES "^@@define ([A-Za-z0-9_]+) (.*)$")
      # "@@define NAME VALUE": @@NAME@@ stands for VALUE in this source and
      # in every source it includes.
      set(_asm_define_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
      set(_asm_define_${CMAKE_MATCH_1}_source "${rel}" PARENT_SCOPE)
      set(_asm_define_${CMAKE_MATCH_1}_line ${number} PARENT_SCOPE)
    elseif(NOT line MATCHES "^@@#")
      string(APPEND text "${line}${break}")
      list(APPEND numbers ${number})
    endif()
  endwhile()
  if(text MATCHES "\n\n$" OR text STREQUAL "\n")
    message(FATAL_ERROR "built-in templates: ${rel} ends in a blank line; a text that ends "
                        "in a line break says so with @@line-break-at-end@@")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  if(rel MATCHES "^prose/" AND text MATCHES "{{|{%|{#")
    message(FATAL_ERROR "built-in templates: ${rel} holds template syntax")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
  set(${out_var}_lines "${numbers}" PARENT_SCOPE)
endfunction()

# Appends source `rel`, markers expanded, to the text being assembled. The
# state is kept in variables of _quenla_assemble_one and handed back up
# through every level: _asm_text (the text so far), _asm_map (the origins of
# each finished line, each followed by a tab) and _asm_origins (those of the
# line being written). `chain` is the list of sources being expanded.
function(_quenla_append_source dir rel chain)
  if(rel IN_LIST chain)
    message(FATAL_ERROR "built-in templates: ${chain} includes itself through ${rel}")
  endif()
  list(APPEND chain "${rel}")
  _quenla_template_source("${dir}" "${rel}" text)
  _quenla_append_text("${dir}" "${rel}" "${text}" "${text_lines}" "${chain}")
  set(_asm_text "${_asm_text}" PARENT_SCOPE)
  set(_asm_map "${_asm_map}" PARENT_SCOPE)
  set(_asm_origins "${_asm_origins}" PARENT_SCOPE)
endfunction()

# Appends `text`, the lines `numbers` of source `rel`, markers expanded.
function(_quenla_append_text dir rel text numbers chain)
  set(text_lines "${numbers}")
  set(index 0)
  while(TRUE)
    list(GET text_lines ${index} number)
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
    endif()
    # The pieces of the line: plain text and markers, in turn. An empty
    # piece counts as an origin only on a line that is empty.
    set(line_is_empty TRUE)
    if(NOT line STREQUAL "")
      set(line_is_empty FALSE)
    endif()
    while(TRUE)
      string(REGEX MATCH "${_quenla_marker_regex}" marker "${line}")
      if(marker STREQUAL "")
        set(plain "${line}")
      else()
        string(FIND "${line}" "${marker}" at)
        string(SUBSTRING "${line}" 0 ${at} plain)
      endif()
      if(NOT plain STREQUAL "" OR line_is_empty)
        if(plain MATCHES "@@")
          message(FATAL_ERROR "built-in templates: ${rel}:${number} holds a malformed @@ marker")
        endif()
        string(APPEND _asm_text "${plain}")
        if(NOT _asm_origins MATCHES "(^| )${rel}:${number}$")
          string(APPEND _asm_origins " ${rel}:${number}")
        endif()
      endif()
      if(marker STREQUAL "")
        break()
      endif()
      string(LENGTH "${marker}" length)
      math(EXPR after "${at} + ${length}")
      string(SUBSTRING "${line}" ${after} -1 line)
      if(marker STREQUAL "@@line-break-at-end@@")
        if(NOT rel MATCHES "\\.in$" OR NOT end EQUAL -1 OR NOT plain STREQUAL "" OR NOT line STREQUAL "")
          message(FATAL_ERROR "built-in templates: ${rel}:${number}: @@line-break-at-end@@ "
                              "stands alone on the last line of a NAME.in")
        endif()
        string(APPEND _asm_origins " ${rel}:${number}")
      else()
        string(REGEX REPLACE "^@@(.+)@@$" "\\1" inner "${marker}")
        if(inner MATCHES "/")
          _quenla_append_source("${dir}" "${inner}" "${chain}")
        elseif(DEFINED _asm_define_${inner})
          _quenla_append_text("${dir}" "${_asm_define_${inner}_source}"
                              "${_asm_define_${inner}}" "${_asm_define_${inner}_line}"
                              "${chain}")
        else()
          message(FATAL_ERROR "built-in templates: ${rel}:${number}: ${marker} is neither "
                              "a source nor defined by the text being assembled")
        endif()
      endif()
    endwhile()
    if(end EQUAL -1)
      break()
    endif()
    # The source's line break ends the line being written.
    string(APPEND _asm_text "\n")
    string(STRIP "${_asm_origins}" origins)
    string(APPEND _asm_map "${origins}\t")
    set(_asm_origins "")
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
    math(EXPR index "${index} + 1")
  endwhile()
  set(_asm_text "${_asm_text}" PARENT_SCOPE)
  set(_asm_map "${_asm_map}" PARENT_SCOPE)
  set(_asm_origins "${_asm_origins}" PARENT_SCOPE)
endfunction()

# Writes `text` to `path` unless the file holds it already.
function(_quenla_write_if_changed path text)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()

# Assembles `rel`; sets `out_var` to the text and `out_var`_map to its map.
function(_quenla_assemble_one dir rel out_var)
  set(_asm_text "")
  set(_asm_map "")
  set(_asm_origins "")
  # The text's own definitions (see _quenla_template_source), seen by every
  # source it includes.
  _quenla_template_source("${dir}" "${rel}" skeleton)
  _quenla_append_source("${dir}" "${rel}" "")
  string(STRIP "${_asm_origins}" origins)
  string(APPEND _asm_map "${origins}\t")
  # The map's lines: the origins written so far, each followed by its text.
  set(text "${_asm_text}")
  set(map "")
  while(TRUE)
    string(FIND "${_asm_map}" "\t" tab)
    string(SUBSTRING "${_asm_map}" 0 ${tab} origins)
    math(EXPR tab "${tab} + 1")
    string(SUBSTRING "${_asm_map}" ${tab} -1 _asm_map)
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      string(APPEND map "${origins}\t${text}\n")
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${end} line)
    string(APPEND map "${origins}\t${line}\n")
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
  endwhile()
  set(${out_var} "${_asm_text}" PARENT_SCOPE)
  set(${out_var}_map "${map}" PARENT_SCOPE)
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
    _quenla_write_if_changed("${out_dir}/${name}" "${text}")
    _quenla_write_if_changed("${out_dir}/${name}.map" "${text_map}")
    list(APPEND names "${name}")
  endforeach()
  file(GLOB prose_blocks CONFIGURE_DEPENDS "${dir}/prose/*")
  foreach(block ${prose_blocks})
    get_filename_component(file_name "${block}" NAME)
    _quenla_assemble_one("${dir}" "prose/${file_name}" text)
    _quenla_write_if_changed("${out_dir}/prose/${file_name}" "${text}")
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()
