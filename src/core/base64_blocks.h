// Base64 decoding sixteen characters at a time with SSSE3, for the long
// runs of plain alphabet characters that make up almost all of a print's
// data.
#pragma once

#include <cstddef>
#include <string_view>

// Decodes whole blocks of 16 alphabet characters from the start of text
// into out, 12 bytes a block; out needs kBlockSpill bytes of room after the
// last block's bytes. Stops before the first block that holds any other
// character, and decodes nothing where the processor lacks SSSE3. Returns
// the number of blocks decoded.
size_t decodeCleanBlocks(std::string_view text, char* out);

// The bytes after the last block's that decodeCleanBlocks may write.
inline constexpr size_t kBlockSpill = 4;
