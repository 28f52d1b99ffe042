# add_aml_fixtures(<target> OUTPUT_DIR <dir> SOURCES <file.asl>...)
# Compiles each ASL file with iasl at build time into <dir>/<stem>.aml, with
# iasl's listing beside it (<dir>/<stem>.lst: each source line with the AML
# bytes it gives and their table offsets), where a fixture's author reads the
# offsets its Expect lines give (tests/README.md).
# A line "// IaslFlags: <flags>" in the file adds compiler flags (e.g. -oi to
# keep iasl from folding 0/1/Ones, -on to keep paths as written).
# Warnings fail the build: a fixture must be exactly what its file says.
# The target records <dir> as AML_OUTPUT_DIR and the compiled files as
# AML_OUTPUTS, for the layers that read its fixtures.
function(add_aml_fixtures Target)
  cmake_parse_arguments(PARSE_ARGV 1 AML "" "OUTPUT_DIR" "SOURCES")
  file(MAKE_DIRECTORY ${AML_OUTPUT_DIR})
  set(Outputs)
  foreach(Source ${AML_SOURCES})
    get_filename_component(SourcePath ${Source} ABSOLUTE)
    get_filename_component(Stem ${Source} NAME_WE)
    file(STRINGS ${SourcePath} FlagLines REGEX "^// IaslFlags:")
    set(Flags)
    foreach(Line ${FlagLines})
      string(REGEX REPLACE "^// IaslFlags:[ ]*" "" LineFlags "${Line}")
      separate_arguments(LineFlags UNIX_COMMAND "${LineFlags}")
      list(APPEND Flags ${LineFlags})
    endforeach()
    set(Output ${AML_OUTPUT_DIR}/${Stem}.aml)
    add_custom_command(
      OUTPUT ${Output}
      BYPRODUCTS ${AML_OUTPUT_DIR}/${Stem}.lst
      COMMAND ${IASL} -vs -we -l ${Flags} -p ${AML_OUTPUT_DIR}/${Stem} ${SourcePath}
      DEPENDS ${SourcePath}
      COMMENT "iasl ${Source}"
      VERBATIM)
    list(APPEND Outputs ${Output})
  endforeach()
  add_custom_target(${Target} ALL DEPENDS ${Outputs})
  set_target_properties(${Target} PROPERTIES
    AML_OUTPUT_DIR ${AML_OUTPUT_DIR} AML_OUTPUTS "${Outputs}")
endfunction()
