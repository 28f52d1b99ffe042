# Freestanding firmware images: clang for the Windows-style x64 and IA32
# targets, linked by lld-link. Every flag that shapes a firmware image is here.

find_program(FIRMWARE_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(FIRMWARE_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(FIRMWARE_CXX_FLAGS
  -std=c++17
  -Os
  -ffreestanding          # no hosted library; implies -fno-builtin
  -nostdlibinc            # only the compiler's own freestanding headers
  -fno-exceptions
  -fno-rtti
  -fno-threadsafe-statics
  -fno-stack-protector
  -fno-asynchronous-unwind-tables
  -fno-unwind-tables
  -fno-jump-tables        # a jump table would need relocations
  -ffunction-sections     # lets /opt:ref drop functions that were inlined everywhere
  -mno-red-zone           # firmware interrupt handlers share the stack
  -mno-stack-arg-probe    # no __chkstk
  -mno-sse -mno-mmx       # no floating point state, no _fltused
  -mno-incremental-linker-compatible # reproducible object timestamps
  -Wall -Wextra -Werror -Wshadow -Wconversion -Wsign-conversion
)

set(FIRMWARE_LINK_FLAGS
  /nodefaultlib
  /timestamp:0            # reproducible: no build time in the headers
  /opt:ref
  /opt:icf
  /debug:none
  /WX
)

# add_firmware_image(<name>
#   ARCH x64|ia32  ENTRY <symbol>  SUBSYSTEM <lld-link subsystem>
#   OUTPUT <image path>  SOURCES <files...>
#   [INCLUDE_DIRS <dirs...>] [COMPILE_FLAGS <flags...>] [LINK_FLAGS <flags...>]
#   [EXCLUDE_FROM_ALL])
# Defines a target <name> that builds OUTPUT (in "all" unless EXCLUDE_FROM_ALL)
# and records on it, for the packages and the checks of the image:
#   FIRMWARE_IMAGE    the image (OUTPUT)
#   FIRMWARE_ARCH     x64 or ia32
#   FIRMWARE_OBJECTS  its object files, in link order
#   FIRMWARE_MAP      the linker map, <binary dir>/<name>.fw/<name>.map
function(add_firmware_image Name)
  cmake_parse_arguments(PARSE_ARGV 1 FW "EXCLUDE_FROM_ALL" "ARCH;ENTRY;SUBSYSTEM;OUTPUT"
                        "SOURCES;INCLUDE_DIRS;COMPILE_FLAGS;LINK_FLAGS")
  if(FW_ARCH STREQUAL "x64")
    set(Triple x86_64-unknown-windows)
    set(Machine x64)
  elseif(FW_ARCH STREQUAL "ia32")
    set(Triple i686-unknown-windows)
    set(Machine x86)
  else()
    message(FATAL_ERROR "add_firmware_image: ARCH must be x64 or ia32")
  endif()

  set(ObjDir ${CMAKE_CURRENT_BINARY_DIR}/${Name}.fw)
  file(MAKE_DIRECTORY ${ObjDir})
  set(IncludeFlags -I${FIRMWARE_INCLUDE_DIR})
  foreach(Dir ${FW_INCLUDE_DIRS})
    list(APPEND IncludeFlags -I${Dir})
  endforeach()

  set(Objects)
  foreach(Source ${FW_SOURCES})
    get_filename_component(SourcePath ${Source} ABSOLUTE)
    get_filename_component(Stem ${Source} NAME_WE)
    set(Object ${ObjDir}/${Stem}.obj)
    add_custom_command(
      OUTPUT ${Object}
      COMMAND ${FIRMWARE_CLANGXX} --target=${Triple} ${FIRMWARE_CXX_FLAGS} ${FW_COMPILE_FLAGS} ${IncludeFlags}
              -MD -MF ${Object}.d -c ${SourcePath} -o ${Object}
      DEPENDS ${SourcePath}
      DEPFILE ${Object}.d
      COMMENT "Compiling ${Source} for ${FW_ARCH} firmware"
      VERBATIM)
    list(APPEND Objects ${Object})
  endforeach()

  add_custom_command(
    OUTPUT ${FW_OUTPUT}
    COMMAND ${FIRMWARE_LLD_LINK} /machine:${Machine} /subsystem:${FW_SUBSYSTEM} /entry:${FW_ENTRY}
            ${FIRMWARE_LINK_FLAGS} ${FW_LINK_FLAGS} /map:${ObjDir}/${Name}.map /out:${FW_OUTPUT} ${Objects}
    BYPRODUCTS ${ObjDir}/${Name}.map
    DEPENDS ${Objects}
    COMMENT "Linking ${FW_OUTPUT}"
    VERBATIM)
  set(All ALL)
  if(FW_EXCLUDE_FROM_ALL)
    set(All)
  endif()
  add_custom_target(${Name} ${All} DEPENDS ${FW_OUTPUT})
  set_target_properties(${Name} PROPERTIES FIRMWARE_IMAGE ${FW_OUTPUT} FIRMWARE_ARCH ${FW_ARCH}
    FIRMWARE_OBJECTS "${Objects}" FIRMWARE_MAP ${ObjDir}/${Name}.map)
endfunction()
