// Keyfile engine: reads and writes single values of INI-syntax files
// (NetworkManager connection profiles) in fixed-size buffers, keeping every
// other byte of the file as it was. Plain functions over NUL-terminated byte
// strings; no toolkit dependency and no state between calls.
#ifndef ORVIK_KEYFILE_KEYFILE_H
#define ORVIK_KEYFILE_KEYFILE_H

#define INI_BUFFERSIZE 512
// Longest key and section name that are written, and longest key line without
// its line feed: with the line feed and the NUL they all fit one line buffer.
// A longer key is cut to INI_KEY_MAX, a longer line to INI_LINE_MAX.
#define INI_KEY_MAX (INI_BUFFERSIZE - 4)
#define INI_SECTION_MAX (INI_BUFFERSIZE - 5)
#define INI_LINE_MAX (INI_BUFFERSIZE - 3)

// Puts the value of `key` in `section` of `filename` into `buffer` (at most
// bufferSize - 1 bytes, NUL-terminated) and returns its length. A missing file,
// section or key yields `defaultValue` (null means ""). Returns 0 and touches
// nothing when buffer is null, bufferSize is not positive or key is null.
int ini_getstring(const char* section, const char* key, const char* defaultValue, char* buffer,
                  int bufferSize, const char* filename);

// Sets `key` in `section` of `filename` to `value`, adding the key (and the
// section) when missing. Returns 1 when the file holds the value afterwards
// (also when nothing had to change) and 0 when the file could not be created
// or written; on 0 the file is byte for byte as it was, unless only the
// directory sync after the new file took its name failed: it then holds the
// value, which a power cut may still take back. A section, key or
// value holding a line feed cannot be one line and is refused with 0, and so
// are a name that exists but is no regular file and a dangling link. A link
// to a keyfile is kept: the file it points to is rewritten. A working copy
// of ours (files/Replacement.h) is written without a sync: whoever renames
// it into place syncs it.
int ini_puts(const char* section, const char* key, const char* value, const char* filename);

// As ini_getstring, but the value as the whole line holds it: blanks after the
// separator skipped and the line break removed; no cut at ';' or '#', no
// unquoting. This is the text NetworkManager takes before its own unescaping.
int ini_getraw(const char* section, const char* key, const char* defaultValue, char* buffer,
               int bufferSize, const char* filename);

// Flags of ini_puts_flags.
// The value is written as given, never enclosed in quotes (the caller has
// encoded it), and compared with the line's raw value.
#define INI_PUT_VERBATIM 1
// The line written is the key's only one: other lines of the key in its
// section, and in later sections of the same name, are removed. A reader
// that takes the last of several lines (NetworkManager does, and it merges
// sections of the same name) then reads the value written.
#define INI_PUT_ONE_LINE 4

// ini_puts with flags; ini_puts is ini_puts_flags with 0.
int ini_puts_flags(const char* section, const char* key, const char* value, const char* filename,
                   int flags);

#endif
