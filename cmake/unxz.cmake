# XZ Embedded stays an installed dependency (tools/setup unpacks it): its
# sources are staged into the build tree without its own environment header,
# so that ours (boot/xz_config.h) is the one found, and our patches
# (boot/unxz/*.patch, in name order) are applied to the staged copy.
set(UNXZ_FILES xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c xz.h xz_private.h xz_stream.h xz_lzma2.h)
file(GLOB UNXZ_PATCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/boot/unxz/*.patch)
list(SORT UNXZ_PATCHES)

# Stages the patched sources into dest; files whose content is unchanged keep
# their time stamps, so a reconfigure rebuilds nothing.
function(tavro_stage_unxz dest)
  set(work ${dest}.patching)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work} ${dest})
  foreach(f ${UNXZ_FILES})
    file(COPY ${TAVRO_DEPS}/unxz/${f} DESTINATION ${work})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRO_DEPS}/unxz/${f})
  endforeach()
  foreach(p ${UNXZ_PATCHES})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${p})
    execute_process(COMMAND patch -p1 --batch --forward --no-backup-if-mismatch -d ${work} -i ${p}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${p} does not apply to ${TAVRO_DEPS}/unxz:\n${out}")
    endif()
  endforeach()
  foreach(f ${UNXZ_FILES})
    configure_file(${work}/${f} ${dest}/${f} COPYONLY)
  endforeach()
endfunction()
