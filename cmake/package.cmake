# The Debian package, made by the build's `package` target (cpack): the installed files of the project
# under /usr, with the shared libraries' packages found by dpkg-shlibdeps and the rest named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumavo)
set(CPACK_PACKAGE_VENDOR "${PROJECT_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "${PROJECT_NAME} shows a catalogue of video lessons as a grid of cards; clicking a card opens the lesson in a player window of its own.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${PROJECT_NAME}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(LUMAVO_PACKAGE_MAINTAINER "${PROJECT_NAME} developers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMAVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # lumavo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: the engine plays MP4 (H.264/AAC) only with all of these
# GStreamer plugin sets, and operate_video runs ffmpeg.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-gl, gstreamer1.0-plugins-bad, ffmpeg")
set(CPACK_STRIP_FILES ON)
include(CPack)
