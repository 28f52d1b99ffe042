# What an integrator takes: `cmake --install` under a prefix, and the same
# tree as a reproducible tarball with its SHA256SUMS (`cmake --build build
# --target package`, in build/package/).
#   bin/                          TeImage, FfsPackage, usbc-preflight
#   share/<name>/                 the images, the FFS files, Modules.fv
#   share/<name>/edk2/            binary-module INFs and DSC/FDF snippets
#   share/doc/<name>/             LICENSE, CHANGELOG, every README in its folder, example tables
set(RELEASE_NAME platform-firmware-modules)
set(RELEASE_DATA_DIR share/${RELEASE_NAME})
set(RELEASE_DOC_DIR share/doc/${RELEASE_NAME})

install(TARGETS TeImage FfsPackage usbc-preflight RUNTIME DESTINATION bin)

get_target_property(ReleaseFirmware FirmwarePackages FIRMWARE_FILES)
install(FILES ${ReleaseFirmware} DESTINATION ${RELEASE_DATA_DIR})

install(DIRECTORY ${EDK2_OUTPUT_DIR}/ DESTINATION ${RELEASE_DATA_DIR}/edk2)

install(FILES LICENSE CHANGELOG.md DESTINATION ${RELEASE_DOC_DIR})
# The manuals keep the folders they have in the source tree, so that their
# links to each other hold in the installed copy too.
set(ReleaseManuals
  README.md
  SetupAcpiPatchDxe/README.md
  GpioPresetPei/README.md
  cmake/README.md
  tools/Common/README.md
  tools/TeImage/README.md
  tools/FfsPackage/README.md
  tools/Preflight/README.md
  tests/README.md
  tests/bench/README.md
  tests/corpus/README.md
  tests/fuzz/README.md
  tests/fuzz/corpus/README.md
  tests/ovmf/README.md)
foreach(Manual ${ReleaseManuals})
  get_filename_component(ManualDir ${Manual} DIRECTORY)
  install(FILES ${Manual} DESTINATION ${RELEASE_DOC_DIR}/${ManualDir})
endforeach()
install(FILES ${EDK2_OUTPUT_DIR}/README.md DESTINATION ${RELEASE_DOC_DIR}/cmake/edk2)
install(DIRECTORY docs/examples DESTINATION ${RELEASE_DOC_DIR}/docs)

set(CPACK_GENERATOR TXZ)
set(CPACK_PACKAGE_NAME ${RELEASE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${RELEASE_NAME}-${PROJECT_VERSION}-x86_64-linux)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_THREADS 1)
# CPack's archive carries build-time mtimes and the builder's owner; the
# script repacks it with fixed ones and writes SHA256SUMS beside it.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproducibleTarball.cmake)
set(CPACK_RELEASE_SOURCE_DIR ${CMAKE_SOURCE_DIR})
include(CPack)
