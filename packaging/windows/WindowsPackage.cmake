# The Windows installation: one folder (Program Files\xhtmlprep) holding the
# three programs, the DLLs they load, Qt's platform and style plugins, Qt's
# Korean translation and the icon; and the NSIS setup program made from it
# by CPack with Debian's makensis (make package-windows).

install(TARGETS xhtmlprep xhtmlprep-cli xhtmlprep-cli-llm RUNTIME DESTINATION .)

# Where the DLLs come from: the library prefix (Qt) and the MinGW runtime
# (libstdc++, libgcc, winpthread). CMake looks a PE file's imports up in
# lower case, which a case-sensitive file system does not match
# (qt6core.dll, Qt6Core.dll): the prefix's DLLs are indexed under their
# lower-case names first.
set(XHTMLPREP_DLL_INDEX "${CMAKE_BINARY_DIR}/dll-index")
file(REMOVE_RECURSE "${XHTMLPREP_DLL_INDEX}")
file(MAKE_DIRECTORY "${XHTMLPREP_DLL_INDEX}")
file(GLOB prefix_dlls "${XHTMLPREP_MINGW_PREFIX}/bin/*.dll")
foreach(dll ${prefix_dlls})
  get_filename_component(name "${dll}" NAME)
  string(TOLOWER "${name}" lower)
  file(CREATE_LINK "${dll}" "${XHTMLPREP_DLL_INDEX}/${lower}" SYMBOLIC)
endforeach()
set(XHTMLPREP_DLL_DIRS "${XHTMLPREP_DLL_INDEX}"
    "/usr/lib/gcc/x86_64-w64-mingw32/12-posix" "/usr/x86_64-w64-mingw32/lib")
set(XHTMLPREP_QT_PLUGINS "${XHTMLPREP_MINGW_PREFIX}/plugins")

install(FILES "${XHTMLPREP_QT_PLUGINS}/platforms/qwindows.dll" DESTINATION platforms)
install(FILES "${XHTMLPREP_QT_PLUGINS}/styles/qwindowsvistastyle.dll" DESTINATION styles)
install(FILES "${XHTMLPREP_MINGW_PREFIX}/translations/qtbase_ko.qm" DESTINATION translations)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/windows/xhtmlprep.ico" DESTINATION .)
# What is shipped and under which licence (the setup program's licence page),
# each package's copyright file (scripts/windows/notices.sh) and MuPDF's
# source offer, beside the program.
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/windows/license.txt" DESTINATION . RENAME NOTICES.txt)
install(DIRECTORY "${XHTMLPREP_MINGW_PREFIX}/share/licenses/" DESTINATION licenses)
# The Korean dictionary of the local judge (Debian's hunspell-ko), in the
# hunspell folder beside the program, where the judge looks first; copied
# beside the programs and the tests of the build too, for make test-windows.
set(XHTMLPREP_KO_DICTIONARY /usr/share/hunspell/ko.aff /usr/share/hunspell/ko.dic)
install(FILES ${XHTMLPREP_KO_DICTIONARY} DESTINATION hunspell)
foreach(dir "${CMAKE_BINARY_DIR}/hunspell" "${CMAKE_BINARY_DIR}/tests/hunspell")
  file(COPY ${XHTMLPREP_KO_DICTIONARY} DESTINATION "${dir}")
endforeach()
# OCR: the Korean and English language data beside the program, where the
# OCR engine looks first (Debian's tesseract-ocr-kor and -eng, the data the
# Linux build reads).
if(XHTMLPREP_WITH_OCR)
  set(XHTMLPREP_TESSDATA /usr/share/tesseract-ocr/5/tessdata)
  install(FILES "${XHTMLPREP_TESSDATA}/kor.traineddata" "${XHTMLPREP_TESSDATA}/eng.traineddata" DESTINATION tessdata)
endif()

# Every DLL the programs and plugins load that is not part of Windows,
# found by walking their imports.
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND x86_64-w64-mingw32-objdump)
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES
      \"$<TARGET_FILE:xhtmlprep>\" \"$<TARGET_FILE:xhtmlprep-cli>\" \"$<TARGET_FILE:xhtmlprep-cli-llm>\"
    LIBRARIES
      \"${XHTMLPREP_QT_PLUGINS}/platforms/qwindows.dll\" \"${XHTMLPREP_QT_PLUGINS}/styles/qwindowsvistastyle.dll\"
      $<$<TARGET_EXISTS:xhtmlprep-ocr>:\"$<TARGET_FILE:xhtmlprep-ocr>\">
    DIRECTORIES ${XHTMLPREP_DLL_DIRS}
    PRE_EXCLUDE_REGEXES \"^api-ms-\" \"^ext-ms-\"
    POST_INCLUDE_REGEXES \"^${XHTMLPREP_DLL_INDEX}/\" \"^/usr/lib/gcc/\" \"^/usr/x86_64-w64-mingw32/\"
    POST_EXCLUDE_REGEXES \".*\"
    RESOLVED_DEPENDENCIES_VAR deps
    UNRESOLVED_DEPENDENCIES_VAR missing)
  if(missing)
    message(STATUS \"Windows' own DLLs (not shipped): \${missing}\")
  endif()
  foreach(dll \${deps})
    file(REAL_PATH \"\${dll}\" real)
    file(INSTALL \"\${real}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
  endforeach()
")

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME xhtmlprep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "xhtmlprep developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PDF to XHTML & 전처리 툴")
set(CPACK_PACKAGE_FILE_NAME "xhtmlprep-${PROJECT_VERSION}-win64-setup")
set(CPACK_PACKAGE_INSTALL_DIRECTORY xhtmlprep)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY xhtmlprep)
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/windows/license.txt")
set(CPACK_NSIS_PACKAGE_NAME "PDF to XHTML & 전처리 툴")
set(CPACK_NSIS_DISPLAY_NAME "PDF to XHTML & 전처리 툴")
# Debian's makensis ships the 64-bit Unicode stubs; the default 32-bit
# stub needs a 32-bit Windows layer to run at all.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${CMAKE_CURRENT_SOURCE_DIR}/windows/xhtmlprep.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_CURRENT_SOURCE_DIR}/windows/xhtmlprep.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "xhtmlprep.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The Start menu entry starts the desktop program, which lies in the
# installation folder itself (CPack's default target folder is bin\).
set(CPACK_PACKAGE_EXECUTABLES "xhtmlprep" "PDF to XHTML & 전처리 툴")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_MENU_LINKS)
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
# Korean installer texts: CPack's template with Korean as its only language
# (NSIS's own Korean texts), found first on the module path.
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/windows")
include(CPack)
