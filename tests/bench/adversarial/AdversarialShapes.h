// The adversarial set of the benchmark: valid AML built to cost the walk the
// most per byte, each shape a function of a chooser that knows the driver's
// hash chains for the table's code size. Every table's code ends with
// Name (USBC, 0x5A) at the root, as the corpus tables get it appended.
#pragma once

#include <string>
#include <vector>

#include "AmlEncoder.h"
#include "NameChooser.h"

struct ADVERSARIAL_SHAPE {
  const char *Name;        // file name, without .dat
  const char *Description; // one line, for the benchmark's report
  AML_BYTES (*Build)(NAME_CHOOSER &Chooser);
};

extern const std::vector<ADVERSARIAL_SHAPE> ADVERSARIAL_SHAPES;
