# The OVMF bench's two UEFI images and the ovmf-demo target. Included by the
# top level in every build; in a release build the images are built only for
# the demo. The demo finds QEMU, OVMF, mtools, dosfstools and ACPICA when it
# runs, so the release build needs none of them.
set(OVMF_BENCH_DIR ${CMAKE_BINARY_DIR}/tests/ovmf)
file(MAKE_DIRECTORY ${OVMF_BENCH_DIR})
set(OVMF_RUNNER ${CMAKE_CURRENT_LIST_DIR}/ovmf_bench.py)
set(OVMF_PYTHON /usr/bin/python3) # stdlib only, not the pyenv one first on PATH
set(OVMF_BENCH_APP ${OVMF_BENCH_DIR}/BenchApp.efi)
set(OVMF_DSDT_FIXTURE_DXE ${OVMF_BENCH_DIR}/DsdtFixtureDxe.efi)
# The firmware interfaces only the bench uses (loaded image, device path,
# ACPI table protocol, RSDP, ACPI and global-variable GUIDs).
set(OVMF_BENCH_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/Include)
set(BenchOnlyForDemo)
if(NOT BUILD_TESTING)
  set(BenchOnlyForDemo EXCLUDE_FROM_ALL)
endif()

set(BenchSources BenchLog.cpp FwCfg.cpp BenchMemory.cpp)
set(BenchAppSources BenchApp.cpp BenchCase.cpp BenchFirstBoot.cpp BenchSecondBoot.cpp BenchFlashDriver.cpp BenchAcpi.cpp
    BenchLinux.cpp ${BenchSources})
set(FixtureSources DsdtFixtureDxe.cpp ${BenchSources})
list(TRANSFORM BenchAppSources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM FixtureSources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

add_firmware_image(OvmfBenchApp
  ARCH x64
  ENTRY BenchAppEntry
  SUBSYSTEM efi_application
  OUTPUT ${OVMF_BENCH_APP}
  SOURCES ${BenchAppSources}
  INCLUDE_DIRS ${OVMF_BENCH_INCLUDE_DIR} ${CMAKE_SOURCE_DIR}/tools/Common ${CMAKE_SOURCE_DIR}/tests/fixtures
  ${BenchOnlyForDemo})

add_firmware_image(OvmfDsdtFixtureDxe
  ARCH x64
  ENTRY DsdtFixtureEntry
  SUBSYSTEM efi_boot_service_driver
  OUTPUT ${OVMF_DSDT_FIXTURE_DXE}
  SOURCES ${FixtureSources}
  INCLUDE_DIRS ${OVMF_BENCH_INCLUDE_DIR} ${CMAKE_SOURCE_DIR}/tools/Common ${CMAKE_SOURCE_DIR}/tests/fixtures
  ${BenchOnlyForDemo})

# For newcomers: one case, a line per stage while QEMU runs, then the
# firmware's report (USBC before and after ReadyToBoot).
add_custom_target(ovmf-demo
  COMMAND sh -c "test -x ${OVMF_PYTHON} || { echo 'ovmf-demo: ${OVMF_PYTHON} is missing; install the bench packages: scripts/install-packages.sh ovmf' >&2; exit 1; }"
  COMMAND ${OVMF_PYTHON} ${OVMF_RUNNER} demo --app ${OVMF_BENCH_APP} --fixture-driver ${OVMF_DSDT_FIXTURE_DXE}
          --driver $<TARGET_PROPERTY:SetupAcpiPatchDxe,FIRMWARE_IMAGE> --asl ${CMAKE_SOURCE_DIR}/tests/fixtures/usbc_word.asl
          --setup 1511 --option 0xA7 --expect 0xA7 --work ${OVMF_BENCH_DIR}/runs/demo
  DEPENDS OvmfBenchApp OvmfDsdtFixtureDxe SetupAcpiPatchDxe
  USES_TERMINAL
  VERBATIM)
