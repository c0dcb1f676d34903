# Checks that the player's include paths reach the public header and the
# shared bit reader but no internal header of the library.
#   cmake -DCXX=<compiler> -DINCLUDES=<dir;dir;...> -DWORK=<dir> -P check_player_includes.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT CXX OR NOT INCLUDES OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCXX=... -DINCLUDES=... -DWORK=... -P check_player_includes.cmake")
endif()

set(reachable iamf_dec/iamf_dec.h bitstream.h)
# One header of each layer of the library, and the header of its handle.
set(unreachable obu.h descriptor_db.h element/element_pipeline.h render/mixer.h render/layouts.h
    core/decoder.h)

set(flags -std=c++20 -fsyntax-only)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})

function(compile header out_result out_output)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${WORK}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} ${source} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(header IN LISTS reachable)
  compile(${header} result output)
  if(NOT result EQUAL 0)
    string(APPEND faults "  ${header} should compile for the player and does not:\n${output}\n")
  endif()
endforeach()
foreach(header IN LISTS unreachable)
  compile(${header} result output)
  if(result EQUAL 0)
    string(APPEND faults "  the player can include the internal header ${header}\n")
  elseif(NOT output MATCHES "${header}" OR NOT output MATCHES "No such file|not found")
    string(APPEND faults "  ${header} failed for another reason than not being found:\n${output}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "player include paths:\n${faults}")
endif()
message(STATUS "the player reaches the public header and none of the internal ones")
