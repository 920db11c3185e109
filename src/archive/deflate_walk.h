// Walks a raw deflate stream without inflating it, to find where its final block lies.
//
// An encoder that only writes complete streams (BFINAL on its last block) cannot end a
// piece of a longer stream. The walker finds the final block; ContinueStream then clears
// its BFINAL bit and appends an empty stored block, so the piece ends on a byte boundary
// and the next piece's deflate data can follow it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vesko::archive {

struct DeflateLayout {
  uint64_t final_block_bit = 0;  // the final block's BFINAL bit, counted from bit 0 of byte 0
  uint64_t end_bit = 0;          // the first bit after the final block
  uint64_t inflated_size = 0;    // bytes the stream inflates to
};

// The layout of data, which must be exactly one raw deflate stream: every block type,
// code table, code and distance is checked (a distance may not reach before the stream's
// start), and the final block must end in the data's last byte. Nothing otherwise.
std::optional<DeflateLayout> WalkDeflate(std::span<const std::byte> data);

// Bytes ContinueStream may add after the stream.
inline constexpr size_t kContinueExtra = 5;

// Rewrites the stream in data[0, size) as WalkDeflate described it so that it does not end
// the deflate data: the final block's BFINAL bit cleared, then an empty non-final stored
// block (3 zero bits, padding to the byte, 00 00 FF FF). data must have room for
// kContinueExtra more bytes. Returns the new size.
size_t ContinueStream(std::byte* data, size_t size, const DeflateLayout& layout);

}  // namespace vesko::archive
