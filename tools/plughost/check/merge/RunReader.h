// A document that `plughost check --json` wrote, read back into the run it
// describes, for plughost merge.
#pragma once

#include <string>

#include "CheckOutput.h"
#include "JsonReader.h"

// False with `problem` saying which field is missing or wrong.
bool readCheckRun(const JsonValue& document, CheckRun& run, std::string& problem);
