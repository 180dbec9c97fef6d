// The Chromium Bookmarks file reader (JSON): the file is read through the import engine into its
// scratch collection, and what was read is checked (ImportFuzzSupport.h).
#include "ImportFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  twk::fuzz::TFuzzScratch::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  twk::fuzz::ImportStore(twk::ss_Chromium, "Bookmarks", Data, Size);
  return 0;
}
