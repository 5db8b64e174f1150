// The updater's test seams, set from the environment by the test builds of the setup program
// (setup_seams): a pause at a chosen moment of the run, and faults of the file calls. The
// updater itself never sets them.
//
//   VTU_TEST_PAUSE_DIR=FOLDER   pause: make FOLDER/paused, go on once FOLDER/resume appears (or
//                               after 60 s); between the checks and the first staged byte, or
//   VTU_TEST_PAUSE_AT=member:N  at the first byte staged for member N
//   VTU_TEST_FAULT=F[,F]        faults: no-second-names (a file system without hard links);
//                               busy:NAME:MS (a move of a temporary to NAME is refused as busy
//                               for MS milliseconds from the first refusal); stuck:NAME (refused
//                               for good, so the run puts back). With a fault, the waits between
//                               retries are a twentieth as long: a test sees the retries and the
//                               put-back within a second.
#pragma once

void InstallTestSeams();
