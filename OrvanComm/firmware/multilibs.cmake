# SPDX-License-Identifier: MIT
# pellmod_multilibs(<compiler> <prefix>): the builds of Pellmod for the cross
# compiler's multilib directories. Sets <prefix>_BUILDS (names: arm7tdmi,
# thumb_v7_m_nofp, ...) and, per name, <prefix>_DIR_<name> (the directory
# under lib/arm-none-eabi/lib: ".", thumb/v7-m/nofp, ...) and
# <prefix>_FLAGS_<name> (the options the compiler picks that directory for).
# The ARM7TDMI's is the compiler's default directory "." (ARMv4T, ARM state,
# with interworking); every Cortex-M directory (ARMv6-M, ARMv7-M, ARMv7E-M,
# ARMv8-M, ARMv8.1-M) gets a build, so no Cortex-M flags fall back to the
# ARM7TDMI's library, which would link and not run.
function(pellmod_multilibs compiler prefix)
  execute_process(COMMAND ${compiler} -print-multi-lib OUTPUT_VARIABLE lines RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${compiler} -print-multi-lib failed")
  endif()
  # Lines "directory;@option@option...": each line's ';' made '|' first.
  string(REPLACE ";" "|" lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(builds arm7tdmi)
  set(${prefix}_DIR_arm7tdmi . PARENT_SCOPE)
  set(${prefix}_FLAGS_arm7tdmi -mcpu=arm7tdmi -marm -mthumb-interwork PARENT_SCOPE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^|]+)\\|(@mthumb@march=armv(6s-m|7-m|7e-m|8-m|8\\.1-m)[^|]*)$")
      set(dir ${CMAKE_MATCH_1})
      string(REPLACE "@" ";-" options "${CMAKE_MATCH_2}")
      list(REMOVE_AT options 0)
      string(MAKE_C_IDENTIFIER "${dir}" id)
      list(APPEND builds ${id})
      set(${prefix}_DIR_${id} ${dir} PARENT_SCOPE)
      set(${prefix}_FLAGS_${id} ${options} PARENT_SCOPE)
    endif()
  endforeach()
  foreach(need thumb_v6_m_nofp thumb_v7_m_nofp thumb_v7e_m_fp_hard)
    if(NOT need IN_LIST builds)
      message(FATAL_ERROR "${compiler} has no multilib directory ${need}:\n${lines}")
    endif()
  endforeach()
  set(${prefix}_BUILDS ${builds} PARENT_SCOPE)
endfunction()
