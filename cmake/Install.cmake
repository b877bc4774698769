# `cmake --install` and the Debian package.
#
# The programs keep their settings beside themselves (the service only
# there), so they are installed into a folder of their own, by default
# /opt/travesko/: Travesko, TraveskoSrv, TraveskoRC, the language files, the
# icon, the help pages and the two info texts of the log options and the
# script editor. The desktop entry goes where desktops look for it:
# /usr/share/applications/ for the default folder, else <prefix>/share/applications/.
#
#   cmake --install build/release                     # as root: into /opt/travesko/
#   cd build/release && cpack -G DEB                  # travesko_<version>_<arch>.deb
#
# Another folder is chosen when configuring (-DCMAKE_INSTALL_PREFIX=...), as
# the desktop entry names the programs by their full paths.

set(TRAVESKO_DEFAULT_PROGRAM_DIR "/opt/travesko")
# `make install` and `make deb` build the programs only; installing must not
# build the test suite first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${TRAVESKO_DEFAULT_PROGRAM_DIR}" CACHE PATH "Folder of the programs" FORCE)
endif()
set(TRAVESKO_APPLICATIONS_DIR "" CACHE PATH
    "Folder of the desktop entry; empty: /usr/share/applications for /opt/travesko, else <prefix>/share/applications")
if(TRAVESKO_APPLICATIONS_DIR)
    set(TRAVESKO_DESKTOP_ENTRY_DIR "${TRAVESKO_APPLICATIONS_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL TRAVESKO_DEFAULT_PROGRAM_DIR)
    set(TRAVESKO_DESKTOP_ENTRY_DIR "/usr/share/applications")
else()
    set(TRAVESKO_DESKTOP_ENTRY_DIR "${CMAKE_INSTALL_PREFIX}/share/applications")
endif()

# Called at the end of the root list, once the programs exist.
function(travesko_install_rules)
# The desktop entry names the installed program and icon by their full paths,
# as the programs are not on the search path.
file(READ "${PROJECT_SOURCE_DIR}/desktop/travesko.desktop" travesko_desktop_entry)
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${CMAKE_INSTALL_PREFIX}/Travesko" travesko_desktop_entry
    "${travesko_desktop_entry}")
string(REGEX REPLACE "\nIcon=[^\n]*" "\nIcon=${CMAKE_INSTALL_PREFIX}/travesko.svg" travesko_desktop_entry
    "${travesko_desktop_entry}")
file(WRITE "${PROJECT_BINARY_DIR}/install/travesko.desktop" "${travesko_desktop_entry}")

install(TARGETS Travesko TraveskoSrv TraveskoRC RUNTIME DESTINATION .)
install(FILES
    desktop/languages/English.xml
    desktop/languages/Deutsch.xml
    desktop/icons/travesko.svg
    DESTINATION .)
install(DIRECTORY desktop/app_dialogs/help DESTINATION .)
install(FILES
    desktop/app_dialogs/info/Travesko.Tag.txt
    desktop/app_dialogs/info/Travesko.Psc.txt
    DESTINATION .)
install(FILES "${PROJECT_BINARY_DIR}/install/travesko.desktop" DESTINATION "${TRAVESKO_DESKTOP_ENTRY_DIR}")

# CPack: a .deb of the same layout. The package's dependencies are found by
# dpkg-shlibdeps from the programs' shared libraries (Qt 6, OpenSSL, ...).
set(CPACK_PACKAGE_NAME "travesko")
set(CPACK_PACKAGE_VENDOR "Travesko")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File-moving automation: rules that move, copy and deliver files")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Travesko developers <travesko@localhost>")
set(CPACK_GENERATOR "DEB")
set(CPACK_SET_DESTDIR ON) # the desktop entry's folder is absolute
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Help pages open in the desktop's handler of HTML files.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
endfunction()
