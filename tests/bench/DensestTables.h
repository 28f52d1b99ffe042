// The ten corpus tables with the most namespace-level objects per KB, where
// the walk costs the most per byte; 47 to 54 objects per KB against a corpus
// median near 25. Chosen once, from the objects that corpus-namespace prints
// for each table outside module-level blocks, less the nine predefined ones,
// per 1024 bytes of table (tests/bench/README.md gives the command), and kept
// fixed so that a change of the walk does not change which tables are measured.
#pragma once

inline constexpr const char *DENSEST_CORPUS_TABLES[] = {
    "37392FED5D2E", "532B72E8E7AC", "11618970C18C", "521204017BE2", "70EA14C29A69",
    "825764B4427F", "9364256A2C6F", "FBC02BEEE3C4", "1B4452685D60", "F7FA2C1C3292",
};
