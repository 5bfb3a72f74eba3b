# cmake -DFILE=PATH -P write_digest.cmake: writes PATH.sha256, the file's SHA-256 digest as
# sha256sum writes it (the host refuses a module file that no longer matches it, so a damaged
# file is an error at load rather than a crash in the middle of a render; `sha256sum -c` in the
# file's folder checks it too).
file(SHA256 "${FILE}" digest)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${digest}  ${name}\n")
