# Compiles the UI's production build (or, when it was not built, the fallback page) and the
# page-side bridge scripts into one GResource source. Run on every build; the output is replaced
# only when it changed, so an unchanged UI costs no recompilation.
# Inputs: DIST, FALLBACK, SCRIPTS (absolute paths joined by "|"), COMPILER, OUT.
if(EXISTS "${DIST}/index.html")
  set(root "${DIST}")
else()
  set(root "${FALLBACK}")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT files)

function(xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/ui\">\n")
foreach(f IN LISTS files)
  xml_escape(name "${f}")
  xml_escape(path "${root}/${f}")
  string(APPEND xml "    <file alias=\"${name}\">${path}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/shell\">\n")
string(REPLACE "|" ";" scripts "${SCRIPTS}")
foreach(script IN LISTS scripts)
  get_filename_component(name "${script}" NAME)
  string(APPEND xml "    <file alias=\"${name}\">${script}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")

file(WRITE "${OUT}.xml" "${xml}")
execute_process(
  COMMAND "${COMPILER}" --generate-source --c-name pavora_assets --target "${OUT}.tmp" "${OUT}.xml"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
