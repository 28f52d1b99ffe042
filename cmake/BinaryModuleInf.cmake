# Binary-module INF files, and the DSC and FDF lines an integrator pastes, for
# a platform built with the EDK II build tools. Written into
# ${EDK2_OUTPUT_DIR} from the same GUID, image and depex that make the module's
# FFS file (add_firmware_packages calls add_binary_module_inf); the .depex file
# is written by the packager from the built FFS file, so both carry the same
# bytes.
set(EDK2_OUTPUT_DIR ${CMAKE_BINARY_DIR}/edk2)
# The folder the snippets name in the platform's workspace.
set(EDK2_DIR PlatformFirmwareModules)
set(EDK2_RULE PFM_BINARY)
set(Edk2Templates ${CMAKE_CURRENT_LIST_DIR}/edk2)

# add_binary_module_inf(<name> TYPE peim|driver ARCH IA32|X64 GUID <guid>
#   IMAGE <PE32 or PE32+ file> IMAGE_TARGET <target> FFS <file.ffs>)
# The INF ships a PE image in every case: GenFds makes a PEIM's TE section
# itself (GenFw -t), as it accepts no ready-made TE image.
function(add_binary_module_inf BASE_NAME)
  cmake_parse_arguments(PARSE_ARGV 1 INF "" "TYPE;ARCH;GUID;IMAGE;IMAGE_TARGET;FFS" "")
  set(FILE_GUID ${INF_GUID})
  set(ARCH ${INF_ARCH})
  if(INF_TYPE STREQUAL "peim")
    set(MODULE_TYPE PEIM)
    set(FFS_KIND PEIM)
    set(DEPEX_KIND PEI_DEPEX)
    set(SECTION_KIND TE)
    set(Fv PeiFv)
    set(IMAGE_NOTE "the IA32 PE32 image, of which\n# GenFds makes the TE section itself (${BASE_NAME}.ffs carries the TE image\n# that TeImage makes of the same PE32), and the dependency expression.")
  else()
    set(MODULE_TYPE DXE_DRIVER)
    set(FFS_KIND DRIVER)
    set(DEPEX_KIND DXE_DEPEX)
    set(SECTION_KIND PE32)
    set(Fv DxeFv)
    set(IMAGE_NOTE "the x64 PE32+ image, the very\n# bytes of ${BASE_NAME}.ffs's PE32 section, and the dependency expression.")
  endif()
  # EDK II names a PE image .efi, and the rule takes the extension.
  set(IMAGE_FILE ${BASE_NAME}.efi)
  set(Dir ${EDK2_OUTPUT_DIR}/${BASE_NAME})
  configure_file(${Edk2Templates}/BinaryModule.inf.in ${Dir}/${BASE_NAME}.inf @ONLY)
  add_custom_command(
    OUTPUT ${Dir}/${IMAGE_FILE} ${Dir}/${BASE_NAME}.depex
    COMMAND ${CMAKE_COMMAND} -E copy ${INF_IMAGE} ${Dir}/${IMAGE_FILE}
    COMMAND FfsPackage depex --output ${Dir}/${BASE_NAME}.depex ${INF_FFS}
    DEPENDS FfsPackage ${INF_IMAGE} ${INF_FFS} ${INF_IMAGE_TARGET}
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
  # The FDF parser takes an include directive even in a comment of an
  # included file: these comments must never spell one.
  set(Head "# PlatformFirmwareModules ${PROJECT_VERSION}: lines for the platform's")
  set(Tail "# pasted there or included. README.md beside this file says where.\n")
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
       CONTENT "${Head} FDF,\n# into the [FV] section of the PEI volume,\n${Tail}${Pei}" @ONLY)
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
