// A streaming zip writer with the archive layout vesko shares: deflated entries only,
// data descriptors, no times, attributes, comments or extra fields (ZIP64 fields in the
// central directory where sizes, offsets or the entry count need them).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/deflate_pipeline.h"
#include "base/error.h"
#include "base/io.h"

namespace vesko::archive {

// Compression level of every entry.
constexpr int kDeflateLevel = 5;

// True when the name is valid UTF-8 and has a character below 0x20, above 0x7d or a
// backslash: only then is the UTF-8 flag (bit 11) set, as readers treat plain names as
// their local code page.
bool NeedsUTF8Flag(std::string_view name);

class ZipWriter {
 public:
  struct Options {
    unsigned workers = 0;       // compression threads; 0 = one per usable core
    uint64_t start_offset = 0;  // where out already stands in the file (bytes before it)
    size_t block_size = DeflatePipeline::kDefaultBlockSize;
  };

  // out receives the archive; it must outlive the writer. Not thread-safe: one thread
  // calls CreateEntry, writes entries and calls Close.
  explicit ZipWriter(Writer& out) : ZipWriter(out, Options{}) {}
  ZipWriter(Writer& out, Options options);
  ~ZipWriter();

  // Ends the previous entry and starts a new deflated entry with this name. The returned
  // writer takes the entry's uncompressed bytes until the next CreateEntry or Close.
  // expected_size (0: unknown) lets small entries share compression work; any size works.
  Result<Writer*> CreateEntry(std::string_view name, uint64_t expected_size = 0);

  // Ends the last entry, writes the central directory and the end records, and flushes
  // everything to out. Does not close out. After a failure the archive is unusable.
  Status Close();

 private:
  // Frames the pipeline's output and keeps the central directory: each entry's record is
  // written, in its final form, into memory as soon as the entry's data has gone out, so an
  // entry costs its record's bytes (46 and its name) and no more.
  class Sink;

  Status EndEntry();

  std::unique_ptr<Sink> sink_;
  std::unique_ptr<DeflatePipeline> pipeline_;
  std::unique_ptr<PipelineWriter> entry_writer_;
  uint64_t entries_ = 0;  // created so far
  bool in_entry_ = false;
  bool closed_ = false;
};

}  // namespace vesko::archive
