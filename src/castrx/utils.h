#pragma once

// Returns the text at *cursor up to the next occurrence of separator (overwritten with NUL) and
// moves the cursor behind it; without a further separator returns the rest and sets the cursor
// to null. Returns null when the cursor is null.
char* utils_strsep(char** cursor, const char* separator);
