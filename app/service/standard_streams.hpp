// Standard input, output and error kept to what the program was given.
//
// A program started with one of them closed would see the first file it
// opens take that descriptor's place: the data folder's lock file would
// receive the answers (a new recovery phrase among them) or the messages,
// or be read as requests. As long-running programs do, each closed one is
// opened onto /dev/null before anything else.
#pragma once

#include "service/plain_end.hpp"

namespace brisvane {

// Call first thing in main, before any file is opened. Opens each of
// descriptors 0, 1 and 2 that is closed onto /dev/null (0 for reading, 1 and
// 2 for writing), to be inherited by the programs started from here. When
// one cannot be opened, writes "<program>: cannot open /dev/null as standard
// output: <why>" to standard error (nowhere, when that is the one closed) and
// ends the process with 1 (end_with_line).
void open_standard_streams(ProgramName program) noexcept;

}  // namespace brisvane
