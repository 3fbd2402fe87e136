# Build step: copies SOURCE to DEST when its SHA-256 is SHA256, by rename so no half-copied file is
# ever in place. A file that does not match is not shipped: DEST is removed and the build goes on.
# cmake -DSOURCE=... -DDEST=... -DSHA256=... -P ship_checked_file.cmake
file(SHA256 "${SOURCE}" actual)
if(NOT actual STREQUAL SHA256)
  file(REMOVE "${DEST}")
  message(WARNING "${SOURCE} has SHA-256 ${actual}, not the pinned ${SHA256}: it is not shipped")
  return()
endif()
get_filename_component(dest_dir "${DEST}" DIRECTORY)
file(MAKE_DIRECTORY "${dest_dir}")
file(COPY_FILE "${SOURCE}" "${DEST}.part")
file(RENAME "${DEST}.part" "${DEST}")
