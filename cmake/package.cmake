# `cpack --preset package` (after `cmake --preset package && cmake --build --preset package`):
# sonotrace_VERSION_ARCH.deb, installed with `apt install ./sonotrace_*.deb`, which also brings
# the libraries it links (found by dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonotrace)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Audio waveforms drawn into video frames, in editors and pipelines")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "The sonotrace command turns sound files into PNG/EXR frames, video and SVG with the "
       "Phonarc waveform module; the same module runs as the MLT filter sonotrace in Kdenlive, "
       "Shotcut and melt, and as the GStreamer element sonotrace.")
set(CPACK_PACKAGE_CONTACT "Sonotrace maintainers <maintainers@sonotrace.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Video output runs the ffmpeg program; the MLT filter is used from melt or an editor.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "melt, kdenlive, shotcut")
set(CPACK_STRIP_FILES ON)
include(CPack)
