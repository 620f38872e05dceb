// Replacing a file's contents without ever leaving a partial file behind.
#pragma once

#include <cstddef>

// How replaceFileContents ended.
enum ReplaceStatus {
  kReplaced = 0,     // fileName now holds exactly the new bytes
  kCannotCreate = 1, // no temporary file could be created beside fileName
  kCannotWrite = 2,  // writing, closing or renaming failed; fileName is untouched
};

// Writes `size` bytes to a new temporary file in fileName's directory and
// renames it over fileName, so that readers see either the old file or the
// complete new one.  On failure the temporary is removed, fileName keeps its
// old contents, and *errorNumber (when not null) receives the errno value.
ReplaceStatus replaceFileContents(const char *fileName, const void *data, size_t size, int *errorNumber);
