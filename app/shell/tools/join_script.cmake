# Joins the page's script files into one: each file in turn, followed by a
# line break when it does not end with one.
#   cmake -D OUT=<file> -D LIST=<parts list> -P join_script.cmake
# LIST names one file a line, relative to its own folder; '#' lines are notes.
get_filename_component(dir ${LIST} DIRECTORY)
file(STRINGS ${LIST} parts REGEX "^[^#]")
set(joined "")
foreach(part ${parts})
  string(STRIP "${part}" part)
  if(part STREQUAL "")
    continue()
  endif()
  file(READ ${dir}/${part} text)
  string(APPEND joined "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND joined "\n")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "${joined}")
file(RENAME ${OUT}.tmp ${OUT})
