# Turns the browser-side files, and the data files the program carries, into one C++ source of
# string constants, so the program carries its stylesheet, scripts and data and they are still
# edited as CSS, JavaScript and JSON.
# Called as: cmake -DOUT=<file.cpp> -DFILES=<a|b|...> [-DSTATIC=<c|d|...>] -P embed.cmake
string(REPLACE "|" ";" FILES "${FILES}")
# A data file that is not JSON stops the build here, naming the file. CMake's reader lets a few
# slips by (a trailing comma), which the program's own strict reading then names at first use.
foreach(path ${FILES})
  if(path MATCHES "\\.json$")
    file(READ ${path} content)
    string(JSON ignored ERROR_VARIABLE problem TYPE "${content}")
    if(NOT problem STREQUAL "NOTFOUND")
      message(FATAL_ERROR "${path} is not valid JSON: ${problem}")
    endif()
  endif()
endforeach()

# The service worker's cache is named from the content of every embedded file and of the static
# files it may keep (STATIC), so any change to one of them gives a new name, and the worker's
# activate step drops the cache of the version before. A file puts the name where it writes
# @BRELVIK_SHELL_CACHE@. Names and digests only, sorted: the checkout's location changes nothing.
string(REPLACE "|" ";" STATIC "${STATIC}")
set(digests "")
foreach(path ${FILES} ${STATIC})
  get_filename_component(name ${path} NAME)
  file(SHA256 ${path} digest)
  list(APPEND digests "${name} ${digest}")
endforeach()
list(SORT digests)
string(SHA256 digest "${digests}")
string(SUBSTRING "${digest}" 0 12 digest)
set(SHELL_CACHE "brelvik-shell-${digest}")

set(body "// Written by the build from app/web and the data files it names; edit those files instead.\n")
string(APPEND body "#include \"web/embedded.hpp\"\n\n#include <map>\n\n#include \"core/errors.hpp\"\n\n")
string(APPEND body "namespace brelvik::web {\nnamespace {\nconst std::map<std::string_view, std::string_view>& files() {\n")
string(APPEND body "    static const std::map<std::string_view, std::string_view> all = {\n")
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  file(READ ${path} content)
  # A delimiter no file of ours contains; the build stops if one ever does.
  string(FIND "${content}" ")BRELVIK_WEB\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the embedding delimiter")
  endif()
  string(REPLACE "@BRELVIK_SHELL_CACHE@" "${SHELL_CACHE}" content "${content}")
  string(APPEND body "        {\"${name}\", R\"BRELVIK_WEB(${content})BRELVIK_WEB\"},\n")
endforeach()
string(APPEND body "    };\n    return all;\n}\n}  // namespace\n\n")
string(APPEND body "std::string_view file(std::string_view name) {\n    auto found = files().find(name);\n")
string(APPEND body "    if (found == files().end()) throw KeyError(\"no browser file named \" + std::string(name) + \" is built in\");\n")
string(APPEND body "    return found->second;\n}\n}  // namespace brelvik::web\n")
# Rewritten only when it changed, so an unchanged file costs no recompile.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUT} "${body}")
