// The two texts behind the corrupted-files list, read apart from the registry
// and the host: the checksum report a list copy hands back (records of source,
// tab, target, tab, checksum, separated by tabs, after a leading tab) and the
// stored list (zero-terminated texts in groups of three, an extra zero at the
// end). Both come from outside this library, so both are read with bounds.
//
// Thread-safety: pure functions on the caller's buffers.
// Ownership: records point into the caller's buffer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ChecksumRecord {
    const char16_t* source;
    const char16_t* target;
    const char16_t* checksum;
};

// Ends the fields of the zero-terminated report text "list" (the part after
// its leading tab) in place: every tab that ends a field becomes a zero.
// Returns the records whose source and target were both ended by a tab; the
// last record's checksum runs to the text's end.
std::vector<ChecksumRecord> SplitChecksumReport(char16_t* list);

// Appends the whole groups of three of the stored list ("bytes" bytes at
// "texts") to the three lists. A text not terminated inside "bytes" ends the
// walk, as does an empty source (the closing zero).
void ReadCorruptedGroups(const char16_t* texts, std::size_t bytes, std::vector<std::u16string>* sources,
                         std::vector<std::u16string>* targets, std::vector<std::u16string>* checksums);
