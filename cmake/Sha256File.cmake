# Run with cmake -DFILE=<path> -P Sha256File.cmake: writes <path>.sha256
# beside the file in the format `sha256sum -c` reads (the hash, two spaces,
# the file's name), so a copy of both files can be checked in its folder.
if(NOT DEFINED FILE)
  message(FATAL_ERROR "Sha256File.cmake needs -DFILE=<path>")
endif()
file(SHA256 "${FILE}" hash)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${hash}  ${name}\n")
