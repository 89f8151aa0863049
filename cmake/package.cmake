# The Debian package, made by the build's `package` target (cpack): the installed files of the project
# under /usr, with the shared libraries' packages found by dpkg-shlibdeps and the rest named here, and
# the program's debugging information in a package of its own (lumavo-dbgsym_<version>_<arch>.ddeb).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumavo)
set(CPACK_PACKAGE_VENDOR "${PROJECT_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description below the summary, wrapped as the control file shows it (cpack indents it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_NAME} shows a catalogue of video lessons, fetched from a lesson server
over HTTPS, as a grid of cards. Clicking a card opens the lesson in a player
window of its own, which plays its MP4 video.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${PROJECT_NAME}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMAVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMAVO_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # lumavo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: the engine plays MP4 (H.264/AAC) only with all of these
# GStreamer plugin sets, and operate_video runs ffmpeg.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-gl, gstreamer1.0-plugins-bad, ffmpeg")
# The pages are Chinese: without a font that has the glyphs, a minimal system shows boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
# cpack splits the debugging information off the unstripped program into the -dbgsym package.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debug_package.cmake")
# Installed directories as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
include(CPack)
