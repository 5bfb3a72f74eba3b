# Where `cmake --install` and the Debian package put everything, one variable per kind of folder.
#
# Without -DCMAKE_INSTALL_PREFIX the prefix is ~/.local for a user and /usr/local for root, so the
# command lands where PATH finds it either way. The package is made with the prefix /usr.
#
# Our own files, under the prefix:
#   bin/sonotrace                      the command
#   SONOTRACE_INSTALL_LIBDIR           the modules (Phonarc.so) and the hosts' adapters with
#                                      what sits beside them (libmltsonotrace.so + its metadata)
#   SONOTRACE_INSTALL_DATADIR          presets/
# The command finds the module and the presets from its own place, relative to these.
#
# The hosts' folders, where each host looks (relative: under the prefix; absolute: a system
# folder outside it). Each adapter installs into its own; "" means the host has no folder this
# install can reach, and that adapter's host files are left out. Override any with -D.
#   SONOTRACE_MLT_MODULEDIR            MLT's module folder (a link to our MLT module)
#   SONOTRACE_KDENLIVE_EFFECTSDIR      Kdenlive's effect descriptors
#   SONOTRACE_SHOTCUT_FILTERSDIR       Shotcut's filters (no per-user folder)
#   SONOTRACE_GST_PLUGINDIR            GStreamer's plugins (per user: the folder it scans)
# An adapter that loads the module from beside its own file installs that file into
# SONOTRACE_INSTALL_LIBDIR and a link to it into its host's folder (sonotrace_install_link below),
# so one copy of the module serves the command and every host.
# For a system prefix (/usr, /usr/local) they are the hosts' system folders; for any other prefix
# (a per-user one) what per-user folders exist: Kdenlive's and GStreamer's are in ~/.local/share,
# and MLT's module goes to LIBDIR/mlt-7 under the prefix, for MLT_REPOSITORY (see the README).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  execute_process(COMMAND id -u OUTPUT_VARIABLE sonotrace_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT sonotrace_uid STREQUAL "0")
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
  endif()
endif()
include(GNUInstallDirs)

set(SONOTRACE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/sonotrace)
set(SONOTRACE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/sonotrace)

set(sonotrace_system_prefix OFF)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(sonotrace_system_prefix ON)
endif()

# sonotrace_host_dir(VAR SYSTEM_FOLDER PER_USER_FOLDER DOC): the system folder (made relative when
# it lies under the prefix) for a system prefix, else the per-user one.
function(sonotrace_host_dir var system per_user doc)
  if(sonotrace_system_prefix AND system)
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${system}" NORMALIZE under)
    if(under)
      file(RELATIVE_PATH system "${CMAKE_INSTALL_PREFIX}" "${system}")
    endif()
    set(chosen "${system}")
  else()
    set(chosen "${per_user}")
  endif()
  set(${var} "${chosen}" CACHE STRING "${doc}")
endfunction()

find_package(PkgConfig QUIET)
set(mlt_system "")
set(gst_system "")
if(PKG_CONFIG_FOUND)
  pkg_get_variable(mlt_system mlt-framework-7 moduledir)
  pkg_get_variable(gst_system gstreamer-1.0 pluginsdir)
endif()
sonotrace_host_dir(SONOTRACE_MLT_MODULEDIR "${mlt_system}" "${CMAKE_INSTALL_LIBDIR}/mlt-7"
                   "MLT's module folder")
# Kdenlive reads every data folder of the XDG path (/usr/local/share too) and the user's own.
set(SONOTRACE_KDENLIVE_EFFECTSDIR "${CMAKE_INSTALL_DATADIR}/kdenlive/effects"
    CACHE STRING "Kdenlive's effect descriptors")
sonotrace_host_dir(SONOTRACE_SHOTCUT_FILTERSDIR "/usr/share/shotcut/qml/filters" ""
                   "Shotcut's filters")
sonotrace_host_dir(SONOTRACE_GST_PLUGINDIR "${gst_system}"
                   "${CMAKE_INSTALL_DATADIR}/gstreamer-1.0/plugins" "GStreamer's plugins")

# sonotrace_install_link(DIR NAME TARGET): a link DIR/NAME to TARGET (both folders relative to the
# prefix, or absolute), made relative at install time so that it also holds in a staging root
# (DESTDIR, the package).
function(sonotrace_install_link dir name target)
  foreach(v dir target)
    if(IS_ABSOLUTE "${${v}}")
      set(${v}_at "${${v}}")
    else()
      set(${v}_at "\${CMAKE_INSTALL_PREFIX}/${${v}}")
    endif()
  endforeach()
  install(CODE "
    file(RELATIVE_PATH link_target \"${dir_at}\" \"${target_at}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${dir_at}\")
    message(STATUS \"Linking: \$ENV{DESTDIR}${dir_at}/${name} -> \${link_target}\")
    file(CREATE_LINK \"\${link_target}\" \"\$ENV{DESTDIR}${dir_at}/${name}\" SYMBOLIC)")
endfunction()

# sonotrace_install_digest(DIR NAME): DIR/NAME.sha256 (DIR relative to the prefix), the digest of
# the file NAME installed there as sha256sum writes it (cmake/write_digest.cmake), from the
# installed bytes at install time, after any strip.
function(sonotrace_install_digest dir name)
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${name}\")
    message(STATUS \"Digest: \${installed}.sha256\")
    file(SHA256 \"\${installed}\" digest)
    file(WRITE \"\${installed}.sha256\" \"\${digest}  ${name}\\n\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}.sha256\")")
endfunction()
