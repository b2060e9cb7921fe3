#pragma once
// Settings store: the user's lasting choices in one process-wide record of
// five signed bytes, kept in the file "config/config" beside the executable.
//
// The file is exactly the record's five bytes in field order, no header.
// The store checks no value: -1 (0xFF) means "no selection" to its users.
// Everything here runs on the GUI thread.

struct SettingsRecord {
    signed char language;       // 0 English, 1 Simplified Chinese
    signed char baudIndex;      // selection of the baud-rate choice
    signed char dataBitsIndex;  // selection of the data-bits choice
    signed char parityIndex;    // selection of the parity choice
    signed char stopBitsIndex;  // selection of the stop-bits choice
};

// Keeps the low 8 bits of language.
void SetLanguageSetting(int language);
// The stored language, sign-extended (0xFF gives -1).
int GetLanguageSetting();

// Keeps the low 8 bits of each index.
void SetLineSelections(int baud, int dataBits, int parity, int stopBits);
// Writes the four indexes, sign-extended.
void GetLineSelections(int* baud, int* dataBits, int* parity, int* stopBits);

// The settings path becomes directory + "//config//config" (each run of
// slashes is one separator). A directory too long for the 544-byte path
// leaves the path empty, so that nothing is loaded or saved rather than a
// cut-short path naming some other file.
void SetSettingsPath(const char* directory);

// Reads up to 5 bytes into the record, leaving later fields alone when the
// file is shorter. 0 when the file was opened, 1 when it could not be.
// Anything there but a regular file (a link, a FIFO, a directory, a device)
// counts as a file that cannot be opened; neither call ever waits on it.
int LoadSettings();

// Writes the record's 5 bytes, creating or emptying the file; without a
// "config" directory, or with anything but a regular file in its place,
// nothing is written and nothing is reported.
void SaveSettings();
