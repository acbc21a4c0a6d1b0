# Install rules and packages: on Linux the programs, their manual pages
# and the documents in the places Debian expects, packed by CPack into a
# .deb; for Windows one flat folder with plain-text documents, packed into
# a zip.
include(GNUInstallDirs)

set(PATHHOP_MAINTAINER "pathhop maintainers <maintainers@users.noreply.c-seed-2325e54c.example>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
set(PATHHOP_MAN_PAGES pathhop.1 pathhop-list.1)
foreach(page IN LISTS PATHHOP_MAN_PAGES)
  configure_file(man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
endforeach()

# The license as a machine-readable Debian copyright file.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "^Copyright \\(c\\) ([^\n]*)" holder "${license}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^[^\n]*\n\n" "" terms "${license}")
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: pathhop\n\nFiles: *\nCopyright: ${holder}\nLicense: ISC\n ${terms}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

if(WIN32)
  # The zip: programs and documents side by side, texts with CR LF.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(MANDOC mandoc REQUIRED)
  set(convert ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/text_for_windows.py)
  set(texts)
  foreach(page IN LISTS PATHHOP_MAN_PAGES)
    string(REGEX REPLACE "\\.1$" ".txt" text ${page})
    add_custom_command(OUTPUT ${text}
      COMMAND ${convert} --man ${MANDOC} ${CMAKE_BINARY_DIR}/man/${page} ${text}
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page} ${CMAKE_SOURCE_DIR}/tools/text_for_windows.py)
    list(APPEND texts ${CMAKE_BINARY_DIR}/${text})
  endforeach()
  foreach(pair README.md:README.txt LICENSE:LICENSE.txt docs/reliability.md:reliability.txt)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 from)
    list(GET pair 1 text)
    add_custom_command(OUTPUT ${text}
      COMMAND ${convert} ${CMAKE_SOURCE_DIR}/${from} ${text}
      DEPENDS ${CMAKE_SOURCE_DIR}/${from} ${CMAKE_SOURCE_DIR}/tools/text_for_windows.py)
    list(APPEND texts ${CMAKE_BINARY_DIR}/${text})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(TARGETS pathhop pathhop-list RUNTIME DESTINATION .)
  install(FILES ${texts} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # Manual pages and the changelog compressed as Debian wants them: gzip -9
  # without a name or time stamp, so that builds are reproducible.
  find_program(GZIP gzip REQUIRED)
  configure_file(package/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  set(compressed)
  foreach(file IN LISTS PATHHOP_MAN_PAGES ITEMS changelog)
    set(from ${CMAKE_BINARY_DIR}/${file})
    if(file MATCHES "\\.1$")
      set(from ${CMAKE_BINARY_DIR}/man/${file})
    endif()
    add_custom_command(OUTPUT ${from}.gz
      COMMAND ${GZIP} -9nkf ${from}
      DEPENDS ${from})
    list(APPEND compressed ${from}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(TARGETS pathhop pathhop-list RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/man/pathhop.1.gz ${CMAKE_BINARY_DIR}/man/pathhop-list.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md docs/reliability.md ${CMAKE_BINARY_DIR}/copyright
                ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PATHHOP_MAINTAINER}")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "pathhop rewrites the stored base paths of the message areas in keelpost.cfg,\n"
    "the binary configuration of the KeelPost tosser of a FidoNet-style mail\n"
    "system, so that they point into a new directory, and with /M moves the\n"
    "JAM and Squish message base files there. A failed or interrupted run puts\n"
    "every file back where keelpost.cfg names it.\n"
    "\n"
    "pathhop-list lists the areas of keelpost.cfg, and given pathhop's own\n"
    "arguments shows what that run would do without changing anything.")
endif()

set(CPACK_PACKAGE_NAME pathhop)
set(CPACK_PACKAGE_VENDOR "The pathhop developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "relocate the message bases of a FidoNet-style tosser")
set(CPACK_PACKAGE_CONTACT "${PATHHOP_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
include(CPack)
