# The benchmark target: checks every corpus table against the manifest's
# SHA-256, runs SetupAcpiPatchBench over all of them and over the adversarial
# set (a CSV each), draws the PNG, and fails afterwards if a run was not
# verified.
#   cmake -DBENCH=... -DIMAGE=... -DCORPUS_DIR=... -DMANIFEST=... -DGNUPLOT=...
#         -DPLOT_SCRIPT=... -DCSV=... -DPNG=... -DADVERSARIAL=... -DADVERSARIAL_CSV=...
#         -P RunBenchmark.cmake
foreach(Var BENCH IMAGE CORPUS_DIR MANIFEST PLOT_SCRIPT CSV PNG ADVERSARIAL ADVERSARIAL_CSV)
  if(NOT DEFINED ${Var})
    message(FATAL_ERROR "RunBenchmark.cmake: ${Var} not given")
  endif()
endforeach()
if(NOT GNUPLOT)
  message(FATAL_ERROR "gnuplot not found: scripts/install-packages.sh bench, then configure again")
endif()

file(STRINGS ${MANIFEST} Lines)
list(POP_FRONT Lines)
foreach(Line IN LISTS Lines)
  string(REPLACE "\t" ";" Fields "${Line}")
  list(GET Fields 0 Hwid)
  list(GET Fields 2 Expected)
  set(Table ${CORPUS_DIR}/${Hwid}.dat)
  if(NOT EXISTS ${Table})
    message(FATAL_ERROR "${Table} missing: configure the build again to unpack the corpus")
  endif()
  file(SHA256 ${Table} Actual)
  if(NOT Actual STREQUAL Expected)
    message(FATAL_ERROR "${Table} differs from MANIFEST.tsv")
  endif()
endforeach()

execute_process(COMMAND ${BENCH} ${IMAGE} ${CORPUS_DIR} ${MANIFEST} --csv ${CSV}
                        --adversarial ${ADVERSARIAL} --adversarial-csv ${ADVERSARIAL_CSV}
                RESULT_VARIABLE BenchResult)
if(BenchResult EQUAL 2 OR NOT EXISTS ${CSV})
  message(FATAL_ERROR "SetupAcpiPatchBench could not run (${BenchResult})")
endif()
execute_process(COMMAND ${GNUPLOT} -e "csv='${CSV}'; png='${PNG}'" ${PLOT_SCRIPT} RESULT_VARIABLE PlotResult)
if(NOT PlotResult EQUAL 0)
  message(FATAL_ERROR "gnuplot failed (${PlotResult})")
endif()
message(STATUS "plot: ${PNG}")
if(NOT BenchResult EQUAL 0)
  message(FATAL_ERROR "some runs were not verified: see FAIL above")
endif()
