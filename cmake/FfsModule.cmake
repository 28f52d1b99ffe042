# The insertable deliverables: one FFS file per module image and a small
# FFSv2 volume holding them, next to the images in ${FIRMWARE_OUTPUT_DIR}.
# Each module's CMakeLists.txt declares its own file (add_ffs_module_file);
# add_firmware_packages, called once after every module, makes the files,
# the volume and the binary-module INFs. The images are copied into the
# files unchanged.
include(BinaryModuleInf)

# The version section of every module file.
set(FFS_MODULE_VERSION_STRING ${PROJECT_VERSION})
set(FFS_MODULE_BUILD_NUMBER 1)
set(FFS_VOLUME_BLOCK_SIZE 0x1000)

# add_ffs_module_file(<image target> TYPE peim|driver GUID <guid> UI <name>
#   DEPEX <TRUE or GUIDs, all required>)
# Declares the FFS file <UI>.ffs of the image that <image target> records as
# FIRMWARE_IMAGE (a .te image or a PE32/PE32+) for its FIRMWARE_ARCH. The GUID
# names the file for good: a platform's firmware image and its tools find the
# module by it. Records FFS_FILE, FFS_FILE_GUID, FFS_TYPE, FFS_UI and
# FFS_DEPEX on the target.
function(add_ffs_module_file Target)
  cmake_parse_arguments(PARSE_ARGV 1 FFS "" "TYPE;GUID;UI" "DEPEX")
  foreach(Required TYPE GUID UI DEPEX)
    if("${FFS_${Required}}" STREQUAL "")
      message(FATAL_ERROR "add_ffs_module_file(${Target}): ${Required} missing")
    endif()
  endforeach()
  set_target_properties(${Target} PROPERTIES FFS_FILE ${FIRMWARE_OUTPUT_DIR}/${FFS_UI}.ffs FFS_FILE_GUID ${FFS_GUID}
    FFS_TYPE ${FFS_TYPE} FFS_UI ${FFS_UI} FFS_DEPEX "${FFS_DEPEX}")
  set_property(GLOBAL APPEND PROPERTY FFS_MODULES ${Target})
endfunction()

# add_firmware_packages(VOLUME <file.fv>)
# Builds the FFS file of every module declared so far, and the volume of
# them all, PEIMs first (each kind in the order declared), under the target
# FirmwarePackages. Records on that target FIRMWARE_VOLUME (the volume),
# FFS_FILES (the module files, in volume order) and FIRMWARE_FILES (every
# image, FFS file and the volume: the release's firmware).
function(add_firmware_packages)
  cmake_parse_arguments(PARSE_ARGV 0 PKG "" "VOLUME" "")
  get_property(Modules GLOBAL PROPERTY FFS_MODULES)
  set(PeimFiles)
  set(DriverFiles)
  set(Deliverables)
  foreach(Module ${Modules})
    get_target_property(Image ${Module} FIRMWARE_IMAGE)
    get_target_property(Arch ${Module} FIRMWARE_ARCH)
    get_target_property(Output ${Module} FFS_FILE)
    get_target_property(Guid ${Module} FFS_FILE_GUID)
    get_target_property(Type ${Module} FFS_TYPE)
    get_target_property(Ui ${Module} FFS_UI)
    get_target_property(Depex ${Module} FFS_DEPEX)
    get_filename_component(Extension ${Image} LAST_EXT)
    if(Extension STREQUAL ".te")
      set(ImageOption --te ${Image})
    else()
      set(ImageOption --pe32 ${Image})
    endif()
    set(DepexOptions)
    foreach(Term ${Depex})
      list(APPEND DepexOptions --depex ${Term})
    endforeach()
    add_custom_command(
      OUTPUT ${Output}
      COMMAND FfsPackage file --type ${Type} --guid ${Guid} ${ImageOption} ${DepexOptions}
              --ui ${Ui} --version-string ${FFS_MODULE_VERSION_STRING} --build-number ${FFS_MODULE_BUILD_NUMBER}
              --output ${Output}
      DEPENDS FfsPackage ${Module} ${Image}
      COMMENT "Packaging ${Ui} into ${Output}"
      VERBATIM)
    # The EDK II route takes a PE image: a TE image's target records the PE32
    # it was made from as FIRMWARE_PE_IMAGE.
    set(PeImage ${Image})
    if(Extension STREQUAL ".te")
      get_target_property(PeImage ${Module} FIRMWARE_PE_IMAGE)
      if(NOT PeImage)
        message(FATAL_ERROR "${Module}: a TE image needs FIRMWARE_PE_IMAGE, the PE32 it was made from")
      endif()
    endif()
    string(TOUPPER ${Arch} InfArch)
    add_binary_module_inf(${Ui} TYPE ${Type} ARCH ${InfArch} GUID ${Guid} IMAGE ${PeImage}
      IMAGE_TARGET ${Module} FFS ${Output})
    if(Type STREQUAL "peim")
      list(APPEND PeimFiles ${Output})
    else()
      list(APPEND DriverFiles ${Output})
    endif()
    list(APPEND Deliverables ${Image} ${Output})
  endforeach()
  set(ModuleFiles ${PeimFiles} ${DriverFiles})

  add_custom_command(
    OUTPUT ${PKG_VOLUME}
    COMMAND FfsPackage volume --block-size ${FFS_VOLUME_BLOCK_SIZE} --output ${PKG_VOLUME} ${ModuleFiles}
    DEPENDS FfsPackage ${ModuleFiles}
    COMMENT "Building firmware volume ${PKG_VOLUME}"
    VERBATIM)
  add_custom_target(FirmwarePackages ALL DEPENDS ${ModuleFiles} ${PKG_VOLUME})
  set_target_properties(FirmwarePackages PROPERTIES FIRMWARE_VOLUME ${PKG_VOLUME} FFS_FILES "${ModuleFiles}"
    FIRMWARE_FILES "${Deliverables};${PKG_VOLUME}")
  write_edk2_snippets()
endfunction()
