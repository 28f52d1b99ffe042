# Binary-module INF files, and the DSC and FDF lines an integrator pastes, for
# a platform built with the EDK II build tools. Written into
# ${EDK2_OUTPUT_DIR} from the same GUID, image and depex that make the module's
# FFS file (add_firmware_packages calls add_binary_module_inf); the .depex file
# is cut out of the built FFS file, so both carry the same bytes.
set(EDK2_OUTPUT_DIR ${CMAKE_BINARY_DIR}/edk2)
# The folder the snippets name in the platform's workspace.
set(EDK2_DIR PlatformFirmwareModules)
set(EDK2_RULE PFM_BINARY)
set(Edk2Templates ${CMAKE_CURRENT_LIST_DIR}/edk2)

# add_binary_module_inf(<name> TYPE peim|driver ARCH IA32|X64 GUID <guid>
#   IMAGE <file> IMAGE_TARGET <target> FFS <file.ffs> DEPEX <TRUE or GUIDs>)
function(add_binary_module_inf BASE_NAME)
  cmake_parse_arguments(PARSE_ARGV 1 INF "" "TYPE;ARCH;GUID;IMAGE;IMAGE_TARGET;FFS" "DEPEX")
  set(FILE_GUID ${INF_GUID})
  set(ARCH ${INF_ARCH})
  if(INF_TYPE STREQUAL "peim")
    set(MODULE_TYPE PEIM)
    set(FFS_KIND PEIM)
    set(DEPEX_KIND PEI_DEPEX)
    set(DepexSection 0x1B)
    set(Fv PeiFv)
  else()
    set(MODULE_TYPE DXE_DRIVER)
    set(FFS_KIND DRIVER)
    set(DEPEX_KIND DXE_DEPEX)
    set(DepexSection 0x13)
    set(Fv DxeFv)
  endif()
  get_filename_component(IMAGE_FILE ${INF_IMAGE} NAME)
  get_filename_component(IMAGE_EXTENSION ${INF_IMAGE} LAST_EXT)
  if(IMAGE_EXTENSION STREQUAL ".te")
    set(IMAGE_KIND TE)
  else()
    set(IMAGE_KIND PE32)
  endif()
  # The terms in the order the packager encodes them.
  set(DEPEX_TEXT "")
  foreach(Term ${INF_DEPEX})
    if(Term STREQUAL "TRUE")
      string(APPEND DEPEX_TEXT "TRUE ")
    elseif("${DEPEX_TEXT}" STREQUAL "")
      string(APPEND DEPEX_TEXT "PUSH ${Term} ")
    else()
      string(APPEND DEPEX_TEXT "PUSH ${Term} AND ")
    endif()
  endforeach()
  string(APPEND DEPEX_TEXT "END")

  set(Dir ${EDK2_OUTPUT_DIR}/${BASE_NAME})
  configure_file(${Edk2Templates}/BinaryModule.inf.in ${Dir}/${BASE_NAME}.inf @ONLY)
  add_custom_command(
    OUTPUT ${Dir}/${IMAGE_FILE} ${Dir}/${BASE_NAME}.depex
    COMMAND ${CMAKE_COMMAND} -E copy ${INF_IMAGE} ${Dir}/${IMAGE_FILE}
    COMMAND ${CMAKE_COMMAND} -DFFS=${INF_FFS} -DSECTION_TYPE=${DepexSection} -DOUTPUT=${Dir}/${BASE_NAME}.depex
            -P ${CMAKE_SOURCE_DIR}/cmake/ExtractFfsSection.cmake
    DEPENDS ${INF_IMAGE} ${INF_FFS} ${INF_IMAGE_TARGET} ${CMAKE_SOURCE_DIR}/cmake/ExtractFfsSection.cmake
    COMMENT "Binary module ${BASE_NAME} for EDK II platform builds"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY EDK2_MODULE_OUTPUTS ${Dir}/${IMAGE_FILE} ${Dir}/${BASE_NAME}.depex)

  set(Inf "${EDK2_DIR}/${BASE_NAME}/${BASE_NAME}.inf")
  set_property(GLOBAL APPEND_STRING PROPERTY EDK2_DSC_${ARCH} "  ${Inf}\n")
  set_property(GLOBAL APPEND_STRING PROPERTY EDK2_FDF_${Fv} "INF RuleOverride = ${EDK2_RULE} ${Inf}\n")
  configure_file(${Edk2Templates}/Rule.fdf.in ${CMAKE_CURRENT_BINARY_DIR}/${BASE_NAME}.rule @ONLY)
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/${BASE_NAME}.rule Rule)
  set_property(GLOBAL APPEND_STRING PROPERTY EDK2_FDF_RULES "${Rule}")
endfunction()

# Writes the DSC and FDF snippets for every module added so far, and the
# target that builds the module folders.
function(write_edk2_snippets)
  set(Head "# PlatformFirmwareModules ${PROJECT_VERSION}. Paste these lines into the platform's")
  set(Tail "# or !include this file there. See README.md beside it.\n")
  set(Dsc "${Head} DSC,\n${Tail}")
  foreach(Arch IA32 X64)
    get_property(Lines GLOBAL PROPERTY EDK2_DSC_${Arch})
    if(Lines)
      string(APPEND Dsc "\n[Components.${Arch}]\n${Lines}")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${EDK2_OUTPUT_DIR}/Components.dsc.inc CONTENT "${Dsc}" @ONLY)
  get_property(Pei GLOBAL PROPERTY EDK2_FDF_PeiFv)
  get_property(Dxe GLOBAL PROPERTY EDK2_FDF_DxeFv)
  get_property(Rules GLOBAL PROPERTY EDK2_FDF_RULES)
  file(CONFIGURE OUTPUT ${EDK2_OUTPUT_DIR}/PeiFv.fdf.inc
       CONTENT "${Head} FDF,\n# into the [FV] section of the volume that the PEI core runs in place,\n${Tail}${Pei}" @ONLY)
  file(CONFIGURE OUTPUT ${EDK2_OUTPUT_DIR}/DxeFv.fdf.inc
       CONTENT "${Head} FDF,\n# into the [FV] section of the DXE volume,\n${Tail}${Dxe}" @ONLY)
  file(CONFIGURE OUTPUT ${EDK2_OUTPUT_DIR}/Rules.fdf.inc
       CONTENT "${Head} FDF,\n# beside its other [Rule] sections,\n${Tail}${Rules}" @ONLY)
  configure_file(${Edk2Templates}/README.md ${EDK2_OUTPUT_DIR}/README.md @ONLY)
  get_property(Outputs GLOBAL PROPERTY EDK2_MODULE_OUTPUTS)
  add_custom_target(Edk2BinaryModules ALL DEPENDS ${Outputs})
  # The FFS files are another target's outputs: built there first, or make
  # would run their rules in both targets at once.
  add_dependencies(Edk2BinaryModules FirmwarePackages)
endfunction()
